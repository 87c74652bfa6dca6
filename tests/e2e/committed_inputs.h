// The committed inputs the end-to-end cases run kelbrin on: the example
// documents and the two builds of the versioned PE fixture program.
#pragma once

#include <filesystem>
#include <string>

namespace kelbrin::e2e {

inline const std::string example_dir = std::string(KELBRIN_SOURCE_DIR) + "/examples";
inline const std::string fixture = example_dir + "/player-fixture.json";
inline const std::string profile = example_dir + "/player-profile.json";

inline const std::string program_a =
    (std::filesystem::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/versioned_program_a.exe").string();
inline const std::string program_b =
    (std::filesystem::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/versioned_program_b.exe").string();

}  // namespace kelbrin::e2e
