#include "msgbase/squish/squish_conference.h"

#include "msgbase/conference_base.h"
#include "msgbase/fts_message.h"
#include "msgbase/squish/squish_base.h"

namespace squish {

namespace {

using msgbase::Detail;

// The most bytes of an import identity read back from past a message's msg_length.
constexpr std::size_t kIdentityLimit = 256;

void tell(const std::vector<Base::Count>& counts, std::vector<msgbase::Counter>* counters) {
  counters->clear();
  for (const Base::Count& c : counts)
    counters->push_back({"base header", c.name, c.stored, c.counted});
}

class SquishConference final : public msgbase::ConferenceBase {
 public:
  const msgbase::Format& format() const override { return kFormat; }
  Status open(const std::string& path, msgbase::Access access) override {
    return base_.open(path, access);
  }
  const std::string& path() const override { return base_.path(); }
  std::int64_t highest() const override { return base_.highest(); }
  std::int64_t lowest() const override { return 1; }

  // Squish numbers have no gaps. The caller reads them in order, as they mostly lie in the
  // files.
  Status numbers(const std::function<Status(std::uint32_t)>& each) const override {
    Status s;
    base_.readahead(true);
    for (std::uint32_t n = 1; s.ok() && n <= base_.highest(); ++n) s = each(n);
    base_.readahead(false);
    return s;
  }

  // A listing reads every message into the same `out`, and its line through the same
  // message here, whose fields keep their room from one message to the next.
  Status read(std::uint32_t number, Detail detail, msgbase::Shown* out) const override {
    if (detail == Detail::kLine) {
      Status s = base_.readline(number, &line_);
      if (s.ok())
        msgbase::ftsline(line_.xmsg.attr, line_.xmsg.date_written, line_.xmsg.from, line_.xmsg.to,
                         line_.xmsg.subj, out);
      return s;
    }
    Message m;
    // A list and a check need no text; the lengths that hold it are checked all the same.
    Status s =
        detail == Detail::kWhole ? base_.readmessage(number, &m) : base_.readhead(number, &m);
    if (!s.ok()) return s;
    msgbase::ftsshown(
        number,
        {m.xmsg.attr, m.xmsg.date_written, m.xmsg.date_arrived, std::move(m.xmsg.from),
         std::move(m.xmsg.to), std::move(m.xmsg.subj), std::move(m.kludges), std::move(m.text)},
        detail, out);
    return Status();
  }

  Status check(std::vector<std::string>* faults, std::size_t* messages,
               std::vector<msgbase::Counter>*) const override {
    return msgbase::checkreadable(*this, faults, messages,
                                  [this](std::uint32_t n) { return base_.checkhead(n); });
  }

  bool keepscounters() const override { return true; }
  Status recount(std::vector<msgbase::Counter>* counters) const override {
    std::vector<Base::Count> counts;
    Status s = base_.recount(&counts);
    tell(counts, counters);
    return s;
  }
  Status repair(std::vector<msgbase::Counter>* counters) override {
    std::vector<Base::Count> counts;
    Status s = base_.repair(&counts);
    tell(counts, counters);
    return s;
  }

  Status lock(int timeout_ms) override { return base_.lock(timeout_ms); }
  bool lockfailedonbase() const override { return base_.basefailed(); }
  void unlock() override { base_.unlock(); }
  Status lockforreading(int timeout_ms) override { return base_.lockshared(timeout_ms); }
  Status recover() override { return base_.reread_and_recover(); }
  bool busy() const override { return base_.busy(); }

  Status latestidentities(std::uint32_t most, msgbase::Identities* found) const override {
    return base_.latest_unexported(most, kIdentityLimit, found);
  }

  // The import identity goes into the frame past the message, where no tosser looks.
  Status append(msgbase::Message* m, msgbase::TextSource* text, const msgbase::Hooks& hooks,
                std::uint32_t* number) override {
    msgbase::TrailedText trailed(text, msgbase::trailer(*m));
    return base_.append(msgbase::ftsmessage(*m), &trailed, msgbase::numbered(hooks, number),
                        &m->identity, hooks.alongside, hooks.record);
  }

 private:
  Base base_;
  mutable Message line_;
};

// A Squish base keeps no date of its making.
Status createbase(const std::string& path, std::uint32_t, int timeout_ms) {
  return create(path, timeout_ms);
}

std::unique_ptr<msgbase::ConferenceBase> make() {
  return std::make_unique<SquishConference>();
}

}  // namespace

const msgbase::Format kFormat = {
    "squish", msgbase::Announcement::kTossLog, false, ".sqd", createbase, make, "sqpack"};

}  // namespace squish
