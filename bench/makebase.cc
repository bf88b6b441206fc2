// makebase PATH COUNT: writes a JAM base of COUNT short messages at PATH (without extension)
// straight from the codec, in a few seconds for a million messages, so that the benchmark
// can post into a large base without a million imports first.
// makebase msg DIR COUNT: writes a *.MSG area of COUNT short messages, 2.msg onwards, into the
// directory DIR, which it makes.
// makebase squish PATH COUNT: writes a Squish base of COUNT short messages at PATH.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/jam/jam_codec.h"
#include "msgbase/msgdir/msg_codec.h"
#include "msgbase/squish/squish_codec.h"
#include "msgbase/stored_message.h"
#include "platform/file.h"

namespace {

// A file written through a large stdio buffer; the generator's speed is in its writes.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (f_) std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  ~Output() { close(); }
  bool ok() const { return f_ && !failed_; }
  void put(const void* data, std::size_t n) {
    if (f_ && std::fwrite(data, 1, n, f_) != n) failed_ = true;
    at_ += n;
  }
  std::uint64_t at() const { return at_; }
  bool close() {
    if (f_ && std::fclose(f_) != 0) failed_ = true;
    f_ = nullptr;
    return !failed_;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* f_;
  bool failed_ = false;
  std::uint64_t at_ = 0;
};

// Files 2.msg to COUNT + 1.msg, as a tosser leaves them: 1.msg is its high-water mark.
int makearea(const std::string& dir, std::uint32_t count) {
  if (!platform::makedirectories(dir).ok()) {
    std::perror(dir.c_str());
    return 1;
  }
  for (std::uint32_t number = 2; number < count + 2; ++number) {
    msgdir::Header h;
    h.from = "Benchmark";
    h.to = "All";
    h.subject = "Message " + std::to_string(number);
    h.datetime = "14 Nov 23  22:13:20";
    h.attribute = 0x0100;
    std::string bytes(msgdir::kHeaderSize, '\0');
    msgdir::encode(h, reinterpret_cast<std::uint8_t*>(bytes.data()));
    bytes += "Message " + std::to_string(number) + " of the benchmark area.\r";
    bytes += '\0';
    Output f(dir + "/" + msgdir::filename(number));
    f.put(bytes.data(), bytes.size());
    if (!f.close()) {
      std::fprintf(stderr, "makebase: %s: write failed\n", f.path().c_str());
      return 1;
    }
  }
  return 0;
}

// The frames one after the other, each linked to its neighbours, and the index in step.
int makesquish(const std::string& path, std::uint32_t count) {
  Output sqd(path + ".sqd"), sqi(path + ".sqi");
  for (Output* o : {&sqd, &sqi}) {
    if (!o->ok()) {
      std::perror(o->path().c_str());
      return 1;
    }
  }
  const std::string to = "All";
  const std::uint32_t tohash = squish::hash(to);
  std::uint64_t at = squish::kBaseHeaderSize, last = 0;
  // The base header comes first, so the frames' offsets are known before they are written.
  squish::BaseHeader base;
  base.num_msg = base.high_msg = count;
  base.uid = count + 1;
  std::uint8_t headerbytes[squish::kBaseHeaderSize];
  const auto textof = [](std::uint32_t n) {
    return "Message " + std::to_string(n) + " of the benchmark base.\r";
  };
  std::uint64_t end = at;
  for (std::uint32_t n = 1; n <= count; ++n)
    end += squish::kFrameHeaderSize + squish::kXmsgSize + textof(n).size();
  if (count > 0) {
    base.begin_frame = static_cast<std::uint32_t>(at);
    base.last_frame = static_cast<std::uint32_t>(end - squish::kFrameHeaderSize -
                                                 squish::kXmsgSize - textof(count).size());
  }
  base.end_frame = static_cast<std::uint32_t>(end);
  squish::encode(base, headerbytes);
  sqd.put(headerbytes, sizeof headerbytes);
  for (std::uint32_t n = 1; n <= count; ++n) {
    const std::string text = textof(n);
    const std::uint32_t length = static_cast<std::uint32_t>(squish::kXmsgSize + text.size());
    squish::FrameHeader f;
    f.prev_frame = static_cast<std::uint32_t>(last);
    f.next_frame =
        n < count ? static_cast<std::uint32_t>(at + squish::kFrameHeaderSize + length) : 0;
    f.frame_length = f.msg_length = length;
    squish::Xmsg x;
    x.attr = 0x0100;
    x.from = "Benchmark";
    x.to = to;
    x.subj = "Message " + std::to_string(n);
    x.umsgid = n;
    x.date_written = x.date_arrived = stored::dosstamp({2023, 11, 14, 22, 13, 20});
    x.ftsc_date = "14 Nov 23  22:13:20";
    std::uint8_t fbytes[squish::kFrameHeaderSize], xbytes[squish::kXmsgSize];
    squish::encode(f, fbytes);
    squish::encode(x, xbytes);
    sqd.put(fbytes, sizeof fbytes);
    sqd.put(xbytes, sizeof xbytes);
    sqd.put(text.data(), text.size());
    squish::IndexRecord r;
    r.ofs = static_cast<std::uint32_t>(at);
    r.umsgid = n;
    r.hash = tohash;
    std::uint8_t rbytes[squish::kIndexRecordSize];
    squish::encode(r, rbytes);
    sqi.put(rbytes, sizeof rbytes);
    last = at;
    at += squish::kFrameHeaderSize + length;
  }
  for (Output* o : {&sqd, &sqi}) {
    if (!o->close()) {
      std::fprintf(stderr, "makebase: %s: write failed\n", o->path().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "msg")
    return makearea(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  if (argc == 4 && std::string(argv[1]) == "squish")
    return makesquish(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  if (argc != 3) {
    std::fputs(
        "usage: makebase PATH COUNT\n       makebase msg DIR COUNT\n"
        "       makebase squish PATH COUNT\n",
        stderr);
    return 2;
  }
  const std::string path = argv[1];
  const std::uint32_t count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  Output jhr(path + ".jhr"), jdt(path + ".jdt"), jdx(path + ".jdx"), jlr(path + ".jlr");
  for (Output* o : {&jhr, &jdt, &jdx, &jlr}) {
    if (!o->ok()) {
      std::perror(o->path().c_str());
      return 1;
    }
  }

  const std::uint32_t date = 1700000000;
  jam::FixedHeader fixed;
  fixed.datecreated = date;
  fixed.modcounter = count + 1;
  fixed.activemsgs = count;
  std::uint8_t fixedbytes[jam::kFixedHeaderSize];
  jam::encode(fixed, fixedbytes);
  jhr.put(fixedbytes, sizeof fixedbytes);

  const std::string receiver = "All";
  const std::uint32_t usercrc = jam::crc(receiver);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t number = fixed.basemsgnum + i;
    const std::string text = "Message " + std::to_string(number) + " of the benchmark base.\r";
    const std::string fields =
        jam::encode({{jam::kSenderName, 0, "Benchmark"},
                     {jam::kReceiverName, 0, receiver},
                     {jam::kSubject, 0, "Message " + std::to_string(number)}});
    jam::MessageHeader h;
    h.subfieldlen = static_cast<std::uint32_t>(fields.size());
    h.datewritten = h.dateprocessed = date + i;
    h.messagenumber = number;
    h.attribute = jam::kLocal | jam::kTypeLocal;
    h.offset = static_cast<std::uint32_t>(jdt.at());
    h.txtlen = static_cast<std::uint32_t>(text.size());
    std::uint8_t headerbytes[jam::kMessageHeaderSize];
    jam::encode(h, headerbytes);

    jam::IndexRecord r;
    r.usercrc = usercrc;
    r.hdroffset = static_cast<std::uint32_t>(jhr.at());
    std::uint8_t indexbytes[jam::kIndexRecordSize];
    jam::encode(r, indexbytes);

    jhr.put(headerbytes, sizeof headerbytes);
    jhr.put(fields.data(), fields.size());
    jdt.put(text.data(), text.size());
    jdx.put(indexbytes, sizeof indexbytes);
  }
  for (Output* o : {&jhr, &jdt, &jdx, &jlr}) {
    if (!o->close()) {
      std::fprintf(stderr, "makebase: %s: write failed\n", o->path().c_str());
      return 1;
    }
  }
  return 0;
}
