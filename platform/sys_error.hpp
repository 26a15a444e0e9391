// The system's description of the last failed call, for log messages such as
// "Open of minus reference file failed - %s".
#pragma once
#include <string>

namespace parvex {

// errno's description; "Unknown Win32 error." when there is no error code or
// the system has no text for it (the text users already know from old logs).
std::string SystemErrorText(int err);
std::string SystemErrorText();  // for the calling thread's errno

}  // namespace parvex
