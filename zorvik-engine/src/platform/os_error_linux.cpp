/*
 * Turns an errno value into an "io" Error whose detail is the caller's context, a colon, then
 * strerror's text.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace zorvik::platform {

Error os_error(const std::string& context, int err) {
  return Error{"io", context + ": " + std::strerror(err), std::nullopt};
}

// Reads errno at the call, so call this right after the failing call, before anything else can
// change errno.
Error os_error(const std::string& context) { return os_error(context, errno); }

}  // namespace zorvik::platform
