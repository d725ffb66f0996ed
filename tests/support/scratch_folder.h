#pragma once
// A folder of the test's own in the temporary directory (TMPDIR: the build
// tree's, for the unit tests), removed with all it holds when the test ends,
// however it ends.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>

namespace tarnwick::testing {

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name) {
    std::string pattern = std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX");
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // "" where no folder could be made.
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace tarnwick::testing
