// Our outgoing messages that no tosser has marked sent yet, in a short list beside the toss
// log (or beside echomail.jam, where no toss log is kept). A tosser that deletes its file
// after a scan, without a lock, deletes with it a tag or line that we wrote while it scanned:
// the list lets a later import write it again, until the tosser marks the message sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgbase/config.h"
#include "platform/file.h"
#include "platform/status.h"

namespace msgbase {

/// How long a message stays in the list at most: a week after its posting. The list keeps
/// the latest kUnsentMost messages within that. Lines that only age or crowd out are cut
/// once kUnsentSlack of them have gathered, so that a board whose tosser leaves the list long
/// rewrites and flushes it once in so many postings, not at every one.
constexpr std::uint32_t kUnsentWait = 7 * 24 * 60 * 60;
constexpr std::size_t kUnsentMost = 1000;
constexpr std::size_t kUnsentSlack = 250;

/// The list's file: the toss log's path followed by ".unsent", else echomail.jam's; "" when
/// the configuration keeps neither.
std::string unsentlist(const Config& config);

/// Puts message `number` of the echo conference `conf`, posted at `now` (seconds since 1970),
/// in the list, once, and on disk; with `unsynced` it leaves the list open there instead, for
/// the caller to put on disk (see addline()).
Status keepunsent(const Config& config, const Conference& conf, std::uint32_t number,
                  std::uint32_t now, platform::File* unsynced = nullptr);

/// Goes through the list at `now`: a message that its base no longer holds, or that its
/// tosser has marked sent, leaves it; one that has waited longer than kUnsentWait, or is
/// older than the latest kUnsentMost, is passed over, and leaves with the next cut; one still unsent
/// whose area's tag is missing from the toss log, or whose line is missing from echomail.jam,
/// gets them again. Only a message whose tag or line is missing has its base opened.
Status retag(const Config& config, std::uint32_t now);

}  // namespace msgbase
