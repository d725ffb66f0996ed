#include "app/startup/fix_path.h"

#include <filesystem>
#include <system_error>

namespace tarnwick {

// An installed copy sits at {prefix}/bin/tarnwick with its data under
// {prefix}/share/tarnwick; a build tree keeps the executable elsewhere. Deciding
// from the executable's own place needs no environment variable and follows the
// package wherever it is installed.
std::string fix_path_for(const std::string& executable, const std::string& name) {
  const std::filesystem::path exe(executable);
  const auto bin = exe.parent_path();
  if (bin.filename() != "bin") return name;
  return (bin.parent_path() / "share" / "tarnwick" / "files" / name).string();
}

std::string fix_path(const std::string& name) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  return fix_path_for(exe.string(), name);
}

}  // namespace tarnwick
