// Bytes as hexadecimal text and back.
//
// Encoding is two lower-case digits per byte, high digit first. Decoding
// takes digits of either case; an odd length fails before any digit is
// looked at, otherwise the first byte that is not a digit is reported with
// its zero-based position.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin {

namespace error_code {
inline constexpr std::string_view hex_invalid = "HEX_INVALID";
}  // namespace error_code

namespace hex_message {
inline constexpr std::string_view odd_digits = "Odd number of digits";
/// Followed by the character literal, " at position " and the position.
inline constexpr std::string_view invalid_character = "Invalid character ";
inline constexpr std::string_view at_position = " at position ";
}  // namespace hex_message

std::string hex_encode(std::string_view bytes);
/// Appends the lower-case digits of the bytes.
void append_hex(std::string& out, std::string_view bytes);

/// The bytes, or HEX_INVALID with "Odd number of digits" or
/// "Invalid character 'z' at position 3". Callers that report under their
/// own code replace the code and keep the message.
Result<std::string> hex_decode(std::string_view text);
/// hex_decode into `out`, which holds text.size() / 2 bytes; on failure the
/// contents of `out` are unspecified.
Result<void> hex_decode_into(std::string_view text, char* out);
/// The failure hex_decode would give, without decoding.
Result<void> hex_check(std::string_view text);
/// How many bytes at the start of `text` are digits of either case.
std::size_t hex_digit_prefix(std::string_view text);
/// How many bytes at the start of `a` and `b` (of one length) are the same
/// digit on both sides: one pass that compares the two texts and proves
/// what they share to be digits.
std::size_t equal_digit_prefix(std::string_view a, std::string_view b);

}  // namespace kelbrin
