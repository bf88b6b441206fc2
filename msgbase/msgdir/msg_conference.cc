#include "msgbase/msgdir/msg_conference.h"

#include <algorithm>

#include "msgbase/conference_base.h"
#include "msgbase/fts_message.h"
#include "msgbase/msgdir/msg_area.h"
#include "platform/directory.h"

namespace msgdir {

namespace {

using msgbase::Detail;

class MsgConference final : public msgbase::ConferenceBase {
 public:
  const msgbase::Format& format() const override { return kFormat; }
  // A writer lists the area once, in recover(): a large area's listing costs what several
  // postings do.
  Status open(const std::string& path, msgbase::Access access) override {
    if (access == msgbase::Access::kRead) return area_.open(path, access);
    area_.attach(path);
    return Status();
  }
  // The listing open() made serves the writer's recover(), which then only looks above it.
  bool keepforwriting() override {
    area_.keeplisting();
    return true;
  }
  const std::string& path() const override { return area_.dir(); }
  // Beside the notes, under a name that no *.MSG reader takes for a message.
  std::string recordpath() const override { return area_.dir() + "/.msgposted"; }
  // 1.msg is where tossers keep their high-water mark, never a posting: the next number is at
  // least 2, and the caller asks for the number it will get.
  std::int64_t highest() const override { return std::max<std::int64_t>(area_.highest(), 1); }
  std::int64_t lowest() const override { return 1; }

  // The numbers are the files' names.
  Status numbers(const std::function<Status(std::uint32_t)>& each) const override {
    std::vector<std::uint32_t> all;
    Status s = platform::eachentry(area_.dir(), [&all](std::string_view name) {
      if (std::uint32_t n = filenumber(name); n != 0) all.push_back(n);
    });
    if (!s.ok()) return s;
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (std::size_t i = 0; s.ok() && i < all.size(); ++i) s = each(all[i]);
    return s;
  }

  Status read(std::uint32_t number, Detail detail, msgbase::Shown* out) const override {
    Message m;
    Status s = area_.readmessage(number, &m);
    if (!s.ok()) return s;
    const Header& h = m.header;
    msgbase::ftsshown(number,
                      {h.attribute, h.datewritten, h.datearrived, h.from, h.to, h.subject,
                       std::move(m.kludges), std::move(m.text)},
                      detail, out);
    return Status();
  }

  Status check(std::vector<std::string>* faults, std::size_t* messages,
               std::vector<msgbase::Counter>*) const override {
    return msgbase::checkreadable(*this, faults, messages);
  }

  // An append takes its number by naming its file; the area's lock is ours alone, and keeps
  // our own appends and retries from racing each other.
  Status lock(int timeout_ms) override { return area_.lock(timeout_ms); }
  Status recover() override { return area_.reread_and_recover(); }

  Status latestidentities(std::uint32_t most, msgbase::Identities* found) const override {
    return area_.latest_unexported(most, found);
  }

  // The import identity goes into the area's notes, where no tosser looks.
  Status append(msgbase::Message* m, msgbase::TextSource* text, const msgbase::Hooks& hooks,
                std::uint32_t* number) override {
    msgbase::TrailedText trailed(text, msgbase::trailer(*m));
    return area_.append(msgbase::ftsmessage(*m), &trailed, msgbase::numbered(hooks, number),
                        &m->identity, hooks.alongside, hooks.record);
  }

 private:
  Area area_;
};

std::unique_ptr<msgbase::ConferenceBase> make() {
  return std::make_unique<MsgConference>();
}

}  // namespace

const msgbase::Format kFormat = {"msg",  msgbase::Announcement::kTossLog, true, "", nullptr, make,
                                 nullptr};

}  // namespace msgdir
