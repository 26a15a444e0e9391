// System error text from strerror_r (the thread-safe GNU form).
#include "platform/sys_error.hpp"

#include <cerrno>
#include <cstring>

namespace parvex {

std::string SystemErrorText(int err) {
  if (err == 0) return "Unknown Win32 error.";
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  if (text == nullptr || *text == '\0') return "Unknown Win32 error.";
  return text;
}

std::string SystemErrorText() { return SystemErrorText(errno); }

}  // namespace parvex
