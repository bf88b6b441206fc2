/*
 * Fills in the conferences that name an area of the tosser's configuration. readareas() picks the
 * one configuration file, has it parsed into a TosserConfig and merges the board-wide paths, then
 * runs fillconference() on each conference with an area, which finds the area and copies its path,
 * format, address and origin. A `blind` text names something a value depends on that could not be
 * settled, so such a value is refused instead of used. The first failure ends the work, and
 * conferences handled before it stay filled.
 */
#include "msgbase/boardconf/area_conferences.h"

#include "msgbase/address.h"
#include "msgbase/boardconf/crashmail_prefs.h"
#include "msgbase/boardconf/fidoconfig.h"
#include "msgbase/boardconf/words.h"
#include "platform/file.h"

namespace msgbase::boardconf {

namespace {

const char kInstead[] = "; the conference can be written out in msgbase.conf instead";

// The text completes the refusal "area ... is ..." in fillconference(), which accepts echo and
// local areas and comes here for the other kinds.
const char* kindname(AreaKind k) {
  switch (k) {
    case AreaKind::kEcho:
      return "an echo area";
    case AreaKind::kLocal:
      return "a local area";
    case AreaKind::kPassthrough:
      return "a passthrough area, with no base to post into";
    case AreaKind::kNetmail:
      return "a netmail area";
    case AreaKind::kBad:
      return "the area for bad mail";
    case AreaKind::kDupe:
      return "the area for duplicates";
  }
  return "";
}

// A value that reaches file names or message lines takes no control character.
Status plain(const std::string& value, const std::string& what) {
  Status s = checkbytes(value);
  return s.ok() ? s : Status::failure(what, s.message());
}

// A path of the tosser's is spelt as the tosser spells it, since tossers match the paths of
// echomail.jam textually; it must not depend on the directory a program runs in.
Status tosserpath(const std::string& path, const std::string& what) {
  // Tested ahead of the absolute path check, so that a quoted path is reported for its quotes and
  // not as relative.
  if (!path.empty() && path[0] == '"')
    return Status::failure(what + " " + path + " is quoted, and the tosser keeps the quotes" +
                           kInstead);
  if (!platform::isabsolutepath(path))
    return Status::failure(what + " " + path +
                           " is relative, taken from the directory the tosser runs in" + kInstead);
  return plain(path, what);
}

// A setting of the whole board: the tosser's, unless this configuration says otherwise, in
// which case both must name the same file.
Status boardsetting(const Setting& from, const char* theirs, const char* key, std::string* value) {
  // A setting the tosser does not have leaves *value as this configuration gave it.
  if (!from.set()) return Status();
  const std::string what = std::string(theirs) + " at " + where(from.at);
  if (!from.blind.empty()) return Status::failure(what + " depends on " + from.blind + kInstead);
  std::string full;
  Status s = tosserpath(from.value, what);
  if (s.ok()) s = platform::fullpath(from.value, &full);
  if (!s.ok()) return s;
  // The comparison is textual and against the result of fullpath(), so a *value given here has to
  // be in that same form to match. An empty one takes the tosser's path.
  if (!value->empty() && *value != full)
    return Status::failure(std::string(key) + " " + *value + " here is not " + from.value +
                           ", as " + where(from.at) + " has it");
  *value = full;
  return Status();
}

// The one area of `tosser` that `tag` names.
Status findarea(const TosserConfig& tosser, const std::string& tag, const TosserArea** area) {
  *area = nullptr;
  // The loop goes on after a match, since a second definition makes the tag ambiguous. Case is
  // ignored: "General" and "GENERAL" are the same area.
  for (const TosserArea& a : tosser.areas) {
    if (lowercase(a.tag) != lowercase(tag)) continue;
    if (*area)
      return Status::failure("area " + tag + " is defined twice in " + tosser.file + ", at " +
                             where((*area)->at) + " and " + where(a.at));
    *area = &a;
  }
  // An include that could not be read may be where the area is, or what changes it.
  if (!tosser.blind.empty())
    return Status::failure("area " + tag + " depends on " + tosser.blind + kInstead);
  // Comes after the blind check, so an area is called absent only when nothing in the
  // configuration was left unread.
  if (!*area) return Status::failure("area " + tag + " is not in " + tosser.file);
  return Status();
}

Status fillconference(const TosserConfig& tosser, Conference* c) {
  const TosserArea* a = nullptr;
  if (Status s = findarea(tosser, c->area, &a); !s.ok()) return s;
  const std::string what = "area " + a->tag + " at " + where(a->at);
  // Has to come before the kind, path and address are looked at, as each of them may be what is
  // uncertain.
  if (!a->blind.empty()) return Status::failure(what + " depends on " + a->blind + kInstead);
  if (a->kind != AreaKind::kEcho && a->kind != AreaKind::kLocal)
    return Status::failure(what + " is " + kindname(a->kind));
  if (Status s = tosserpath(a->path, what + ": its path"); !s.ok()) return s;
  c->echo = a->kind == AreaKind::kEcho;
  c->tag = a->tag;
  c->format = a->format;
  // The base keeps the tosser's own spelling, unlike the board settings, which go through
  // fullpath(): echomail.jam lines are matched as text.
  c->base = a->path;
  c->from = where(a->at);
  // Tossers split each echomail.jam line at the first blank.
  if (c->echo && c->format->announcement == Announcement::kEchomail &&
      c->base.find_first_of(" \t") != std::string::npos)
    return Status::failure(what + ": an echo area's base path cannot hold blanks");
  // A local area is complete here; its address and origin stay as the conference had them.
  if (!c->echo) return Status();

  // The area's own address, else the tosser's main one.
  Setting address{a->aka, a->at, ""};
  // An area's own address carries the area's location and an empty blind, because a blind area was
  // refused above. Without one, the first address listed serves as the main one, with its own
  // location and blind.
  if (a->aka.empty()) {
    if (tosser.addresses.empty()) return Status::failure(tosser.file + " has no address");
    address = tosser.addresses.front();
  }
  if (!address.blind.empty())
    return Status::failure("the address at " + where(address.at) + " depends on " + address.blind +
                           kInstead);
  // c->address gets the plain form that readaddress() writes, which may differ from the spelling
  // in the tosser's file.
  if (Status s = readaddress(address.value, &c->address); !s.ok())
    return Status::failure("the address at " + where(address.at), s.message());
  c->addressfrom = where(address.at);
  // A missing or empty origin is no error and leaves c->origin unchanged.
  if (tosser.origin.set() && !tosser.origin.value.empty()) {
    if (!tosser.origin.blind.empty())
      return Status::failure("the origin at " + where(tosser.origin.at) + " depends on " +
                             tosser.origin.blind + kInstead);
    if (Status s = plain(tosser.origin.value, "the origin at " + where(tosser.origin.at)); !s.ok())
      return s;
    c->origin = tosser.origin.value;
    c->originfrom = where(tosser.origin.at);
  }
  return Status();
}

}  // namespace

Status readareas(Config* config) {
  // True selects fidoconfig, false crashmail. With neither set, `file` is empty and nothing is
  // parsed, which is a failure only if some conference names an area.
  const bool husky = !config->fidoconfig.empty();
  if (husky && !config->crashmail.empty())
    return Status::failure("fidoconfig and crashmail are both set: the areas come from one");
  const std::string& file = husky ? config->fidoconfig : config->crashmail;
  TosserConfig tosser;
  if (!file.empty()) {
    Status s = husky ? readfidoconfig(file, &tosser) : readcrashmail(file, &tosser);
    // The board settings are merged even when no conference names an area, so a conflict in them
    // fails the whole configuration.
    if (s.ok()) s = boardsetting(tosser.echotoss, "EchoTossLog", "echotoss", &config->echotoss);
    if (s.ok()) s = boardsetting(tosser.seqdir, "SeqDir", "seqdir", &config->seqdir);
    if (!s.ok()) return s;
  }
  for (auto& [number, c] : config->conferences) {
    // A conference without an area is written out in this configuration and is left alone.
    if (c.area.empty()) continue;
    const std::string conference = "conference " + std::to_string(number);
    if (file.empty())
      return Status::failure(conference + ": area " + c.area +
                             ", but neither fidoconfig nor crashmail is set");
    // The conference is filled in place through the reference; a refusal gets its number in front,
    // as in "conference 3".
    if (Status s = fillconference(tosser, &c); !s.ok())
      return Status::failure(conference, s.message());
  }
  return Status();
}

}  // namespace msgbase::boardconf
