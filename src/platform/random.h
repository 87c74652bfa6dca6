// The system random source (BCryptGenRandom / getrandom) and version-4 UUIDs.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin::platform {

/// Fills `out` from the system random source. IO_ERROR when it cannot.
Result<void> fill_random(std::span<std::byte> out);

/// A random version-4 UUID: 36 lower-case characters, 8-4-4-4-12.
Result<std::string> random_uuid_v4();

/// The UUID text of 16 bytes after setting the version (4) and variant
/// (RFC 4122) bits; 122 bits of `bytes` remain.
std::string format_uuid_v4(std::array<std::byte, 16> bytes);

/// Whether `text` has the form `random_uuid_v4` gives: 36 characters,
/// lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by "-".
bool is_uuid_text(std::string_view text);

}  // namespace kelbrin::platform
