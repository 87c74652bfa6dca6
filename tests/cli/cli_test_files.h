// Files the command-line tests read: the committed PE fixture program and
// whole files written by the code under test.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelbrin::cli::test_files {

inline const std::string fixture_program =
    std::string(KELBRIN_SOURCE_DIR) + "/tests/fixtures/pe/fixture_program.exe";

/// Every byte of the file at `path`; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kelbrin::cli::test_files
