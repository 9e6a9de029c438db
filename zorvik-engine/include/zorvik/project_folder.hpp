#pragma once
// project_folder: where on disk a project's folder is. A project keeps its folder as the
// user typed it, and the add dialog takes an absolute path or one that begins with "~/"; the
// second means the user's home folder. Everything that uses the folder as a real path (the
// service's working folder, adoption, stack and dependency detection, a terminal, the file
// manager) asks this one function.
//
// Pure: reads HOME, touches no file; any thread.

#include <string>

namespace zorvik {

// `stored` with a leading "~/" replaced by the home folder (HOME, when it is an absolute
// path) and a "/"; any other text as it is: "~" alone, "~user/...", a relative path, and
// "~/..." while HOME is unset, empty or relative (such a folder is then not found).
std::string project_folder(const std::string& stored);

}  // namespace zorvik
