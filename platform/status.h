// The outcome of an operation that can fail, carried back to the caller as a value.
#pragma once

#include <string>
#include <utility>

namespace platform {

/// Ok, or a failure with a one-line message of the form "what: why" (for example
/// "TAVRO.MSG: No space left on device") that the caller reports once.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string message) {
    Status s;
    s.ok_ = false;
    s.message_ = std::move(message);
    return s;
  }
  bool ok() const { return ok_; }
  const std::string& message() const { return message_; }

 private:
  bool ok_ = true;
  std::string message_;
};

/// A failure "what: <text of the current errno>".
Status errnofailure(const std::string& what);

}  // namespace platform
