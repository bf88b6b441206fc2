// The parts of File that are the same on every host.
#include "platform/file.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/unique.h"

namespace platform {

File::~File() {
  // A destructor has no one to tell: a caller that cares how the file ends closes it first.
  (void)close();
}

File::File(File&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      regular_(other.regular_),
      openedsize_(other.openedsize_) {
  other.handle_ = kClosed;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // As in the destructor: a caller that cares closes the file before it is replaced.
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    regular_ = other.regular_;
    openedsize_ = other.openedsize_;
    other.handle_ = kClosed;
  }
  return *this;
}

Status File::readat(std::uint64_t offset, void* data, std::size_t n) const {
  std::size_t got;
  Status s = readsome(offset, data, n, &got);
  if (!s.ok()) return s;
  if (got != n) return Status::failure(path_, "unexpected end of file");
  return Status();
}

Status readsmallfile(const std::string& path, std::uint64_t limit, std::string* text) {
  File f;
  std::uint64_t size = 0;
  Status s = openregular(path, File::Mode::kRead, &f);
  if (s.ok()) size = f.openedsize();
  if (s.ok() && size > limit)
    s = Status::failure(path, "larger than " + std::to_string(limit >> 20) + " MiB");
  if (!s.ok()) return s;
  text->assign(size, '\0');
  return f.readat(0, text->data(), text->size());
}

// Cut after the write, to the new length: ext4 starts writing back on close a file that was
// cut to zero, and a later delete of it then waits for the disk, ten times the cost of the
// write itself. A file no longer than the new content, a fresh one most often, needs no cut.
Status File::writewhole(const void* data, std::size_t n) {
  std::uint64_t before = 0;
  Status s = size(&before);
  if (s.ok()) s = writeat(0, data, n);
  if (s.ok() && before > n) s = truncate(n);
  return s;
}

namespace {

// How often createtemporary() tries a fresh name before it gives up: a clash is already
// rare, so this many in a row mean that something else is wrong.
constexpr int kTemporaryTries = 64;

// finalname split into the directory to look in and the name that starts each temporary.
void splitname(const std::string& finalname, std::string* dir, std::string* base) {
  std::size_t cut = finalname.find_last_of(kPathSeparators);
  *dir = cut == std::string::npos ? "." : finalname.substr(0, cut + 1);
  *base = cut == std::string::npos ? finalname : finalname.substr(cut + 1);
}

}  // namespace

Status createtemporary(const std::string& finalname, File* file, std::string* temp) {
  Status s;
  for (int tries = 0; tries < kTemporaryTries; ++tries) {
    char unique[17];
    std::snprintf(unique, sizeof unique, "%016llx",
                  static_cast<unsigned long long>(uniquenumber()));
    *temp = finalname + "." + unique + ".tmp";
    // An exclusive creation fails on any name that is taken, a symbolic link included,
    // and so never writes through one.
    s = file->open(*temp, File::Mode::kCreateNew);
    if (s.ok() || !pathexists(*temp)) break;
  }
  if (s.ok()) return s;
  // What cannot be created is a file in that directory, whose temporary name would mean
  // nothing to the reader; the directory is what needs the reader's attention.
  std::string dir, base, full;
  splitname(finalname, &dir, &base);
  if (!fullpath(dir, &full).ok()) full = dir;
  return Status::failure(full, "cannot create " + base + " in this directory: " + s.why());
}

Status remove_temporaries(const std::vector<std::string>& finalnames) {
  if (finalnames.empty()) return Status();
  std::string dir, base;
  splitname(finalnames.front(), &dir, &base);
  std::vector<std::string> names;
  Status s = listdirectory(dir, &names);
  for (const std::string& finalname : finalnames) {
    splitname(finalname, &dir, &base);
    const std::string prefix = base + ".", suffix = ".tmp";
    for (const std::string& name : names) {
      if (name.size() <= prefix.size() + suffix.size() ||
          name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      Status removed = removefile(dir == "." ? name : dir + name);
      if (s.ok()) s = removed;
    }
  }
  return s;
}

Status syncall(std::initializer_list<File*> files) {
  for (File* f : files)
    if (f && f->isopen()) f->startwriting();
  Status first;
  for (File* f : files) {
    if (!f || !f->isopen()) continue;
    Status s = f->sync();
    if (first.ok()) first = s;
  }
  return first;
}

Status openregular(const std::string& path, File::Mode mode, File* file) {
  Status s = file->open(path, mode);
  if (s.ok() && !file->isregular()) {
    // Left open, a FIFO would go on to be flushed or written by a caller that keeps the File.
    (void)file->close();  // nothing was written to it
    s = Status::failure(path, "not a regular file");
  }
  return s;
}

}  // namespace platform
