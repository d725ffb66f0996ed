#pragma once
// The exact bytes a test expects, kept as files under tests/data.

#include <fstream>
#include <iterator>
#include <string>

namespace tarnwick::testing {

// The whole file tests/data/{name}; "(missing tests/data/{name})" when it cannot be read.
inline std::string golden(const std::string& name) {
  std::ifstream file(std::string(TARNWICK_TEST_DATA) + "/" + name, std::ios::binary);
  if (!file) return "(missing tests/data/" + name + ")";
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace tarnwick::testing
