#pragma once
// Learning a service's URL from its output. Called by the output readers with every
// cleaned line; `pid` is the process (and group) id of the run the line came from, so that
// output of an earlier run cannot set the URL. Never fails; blocking work is short.

#include <cstdint>
#include <string_view>

#include "zorvik/service_handle.hpp"

namespace zorvik {

void detect_url(ServiceHandle& handle, uint32_t pid, std::string_view text);

}  // namespace zorvik
