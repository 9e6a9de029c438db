#pragma once
// Detection of a project folder's technology stacks.

#include <string>
#include <vector>

#include "zorvik/project.hpp"

namespace zorvik {

// The stacks found in `path` (none for a missing or unreadable folder). Blocking.
std::vector<StackInfo> detect_stacks(const std::string& path);

}  // namespace zorvik
