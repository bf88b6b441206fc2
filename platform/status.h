// The outcome of an operation that can fail, carried back to the caller as a value.
#pragma once

#include <string>
#include <utility>

namespace platform {

/// Ok, or a failure in two parts: the thing that failed (`what`: a path, a setting, a line
/// of a file) and the reason (`why`). Its message() is the one line "what: why" (for example
/// "TAVRO.MSG: No space left on device") that the caller reports once.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string what, std::string why) {
    Status s;
    s.ok_ = false;
    s.what_ = std::move(what);
    s.why_ = std::move(why);
    return s;
  }
  /// A failure that names no thing of its own, such as a usage error; its message is `why`.
  static Status failure(std::string why) { return failure("", std::move(why)); }
  bool ok() const { return ok_; }
  const std::string& what() const { return what_; }
  const std::string& why() const { return why_; }
  std::string message() const { return what_.empty() ? why_ : what_ + ": " + why_; }

 private:
  bool ok_ = true;
  std::string what_;
  std::string why_;
};

/// A failure of `what` for the reason the current errno gives.
Status errnofailure(const std::string& what);

}  // namespace platform
