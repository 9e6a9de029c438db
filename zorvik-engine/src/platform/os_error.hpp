#pragma once
// The one place that turns errno into an Error: code "io", detail "{context}: {strerror}".
#include <string>

#include "zorvik/result.hpp"

namespace zorvik::platform {

Error os_error(const std::string& context, int err);
Error os_error(const std::string& context);  // uses the current errno

}  // namespace zorvik::platform
