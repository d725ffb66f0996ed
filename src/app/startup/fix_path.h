#pragma once

#include <string>

namespace tarnwick {

// The path to open for a resource file such as "icon.ico": inside the installed
// application's resource directory, or the bare name (relative to the working
// directory) when run from a build tree. Nothing is opened or tested here.
std::string fix_path(const std::string& name);

// The same decision for a given executable path, so that it can be tested.
std::string fix_path_for(const std::string& executable, const std::string& name);

}  // namespace tarnwick
