// Name, version and engine text of the program.
#pragma once

#include <string_view>

namespace kelbrin::cli {

inline constexpr std::string_view program_name = "kelbrin";
inline constexpr std::string_view program_version = "2.1.2";
/// The implementation engine, reported by `doctor` and `describe`.
inline constexpr std::string_view engine_name = "kelbrin-native-cpp";

}  // namespace kelbrin::cli
