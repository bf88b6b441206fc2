/*
 * Turns a CrashMail prefs file into the addresses and areas of a TosserConfig, in one pass over
 * its lines. The first word of a line, without regard to case, picks what is added; other keywords
 * are passed by. Order matters, since an UNCONFIRMED line marks the area added last. An area that
 * cannot be used is still added, with the reason in blind.
 */
#include "msgbase/boardconf/crashmail_prefs.h"

#include "msgbase/boardconf/words.h"
#include "platform/file.h"

namespace msgbase::boardconf {

namespace {

constexpr std::uint64_t kLargest = 16 << 20;

}  // namespace

Status readcrashmail(const std::string& path, TosserConfig* config) {
  std::string text;
  if (Status s = platform::readsmallfile(path, kLargest, &text); !s.ok()) return s;
  config->file = path;
  const std::vector<std::string> lines = textlines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::vector<std::string> w = words(line);
    // A line that starts with a semicolon is a comment.
    if (w.empty() || trim(line)[0] == ';') continue;
    const Place place{path, static_cast<int>(i + 1)};
    const std::string keyword = lowercase(w[0]);
    if (keyword == "aka" && w.size() > 1) {
      config->addresses.push_back({w[1], place, ""});
    } else if (keyword == "area" || keyword == "localarea" || keyword == "netmail") {
      TosserArea a;
      a.tag = w.size() > 1 ? w[1] : "";
      a.aka = w.size() > 2 ? w[2] : "";
      a.at = place;
      // A base needs all five words: `AREA "X" 2:250/1` has three and becomes a passthrough area.
      // LOCALAREA and NETMAIL keep their kind even without a base.
      a.kind = keyword == "netmail"     ? AreaKind::kNetmail
               : keyword == "localarea" ? AreaKind::kLocal
               : w.size() < 5           ? AreaKind::kPassthrough
                                        : AreaKind::kEcho;
      if (w.size() >= 5) {
        a.path = w[4];
        const std::string format = lowercase(w[3]);
        // Other names are not looked up, so SQUISH leaves format unset and the area blind.
        if (format == "jam" || format == "msg") a.format = findformat(format);
        if (!a.format)
          a.blind = "the message base type " + w[3] + " at " + where(place) +
                    ", which tavro does not write";
      }
      config->areas.push_back(a);
    } else if (keyword == "unconfirmed" && !config->areas.empty()) {
      // CrashMail takes an area that is not yet confirmed as if it were not there.
      config->areas.back().blind =
          "UNCONFIRMED at " + where(place) + ", which makes CrashMail pass the area by";
    }
  }
  return Status();
}

}  // namespace msgbase::boardconf
