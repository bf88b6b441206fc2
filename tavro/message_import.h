// Handing the finished import file to UTIIMPRT.
#pragma once

#include <string>

namespace tavro {

/// Runs UTIIMPRT for `confid` on TAVRO.MSG. After a successful import TAVRO.MSG is deleted
/// and the result is true; otherwise the file stays as it was written for a later look.
bool importmessage(const std::string& confid);

}  // namespace tavro
