// Scalar type names, decoding raw memory bytes into JSON values by type
// name, sizes and hexadecimal byte strings read from JSON, and the check of
// a read result against its payload.
//
// Multi-byte numbers are little-endian. 8- to 32-bit integers decode to JSON
// numbers; 64- and 128-bit integers always to decimal text; floats to
// numbers, or null when not finite; pointers to address text; guid and
// bytes to lower-case hexadecimal in memory order; utf8 and utf16 to text
// up to the first zero (lossy: invalid sequences become U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory_records.h"

namespace kelbrin::runtime {

namespace error_code {
inline constexpr std::string_view type_size = "TYPE_SIZE";
inline constexpr std::string_view type_invalid = "TYPE_INVALID";
inline constexpr std::string_view invalid_size = "INVALID_SIZE";
inline constexpr std::string_view read_payload_invalid = "READ_PAYLOAD_INVALID";
}  // namespace error_code

namespace scalar_message {
inline constexpr std::string_view width_mismatch = "scalar width mismatch";
inline constexpr std::string_view utf16_odd = "UTF16 needs even size";
/// Followed by the type name as the caller wrote it.
inline constexpr std::string_view unsupported_prefix = "unsupported scalar ";
inline constexpr std::string_view size_exceeds_limit = "size exceeds limit";
inline constexpr std::string_view expected_hex = "expected hexadecimal bytes";
inline constexpr std::string_view inconsistent_read = "inconsistent read length";
}  // namespace scalar_message

/// Width in bytes of a fixed-width type; none for "bytes", "utf8", "utf16"
/// and every unknown name.
std::optional<std::uint64_t> scalar_type_width(std::string_view type_name);

/// Whether the name is a scalar type, of fixed or variable width.
bool is_scalar_type(std::string_view type_name);

/// TYPE_INVALID "unsupported scalar <name>" whose details list the accepted
/// type names (`acceptedTypes`).
Error unsupported_scalar_error(std::string_view type_name);

/// TYPE_SIZE for a width mismatch or an odd utf16 length; TYPE_INVALID for
/// an unknown name (`unsupported_scalar_error`).
Result<json::Value> decode_scalar_value(std::string_view bytes, std::string_view type_name);

/// Little-endian 16-bit units up to the first zero unit (or the end).
std::vector<std::uint16_t> utf16_units_until_nul(std::string_view bytes);

/// `parse_unsigned`, then INVALID_SIZE "size exceeds limit" above `limit`.
Result<std::uint64_t> parse_u64_within_limit(const json::Value& value, std::uint64_t limit);

/// The bytes of a hexadecimal JSON string; HEX_INVALID otherwise.
Result<std::string> hex_bytes_from_json(const json::Value& value);

/// A read result over the bytes actually read.
ReadResult build_read_result(std::uint64_t address, std::uint64_t requested_size,
                             std::string_view bytes, std::optional<Error> error);

/// The payload bytes, or READ_PAYLOAD_INVALID when `dataHex` does not
/// decode or disagrees with the counts.
Result<std::string> decode_read_payload(const ReadResult& result);
/// The failure decode_read_payload would give, without decoding.
Result<void> check_read_payload(const ReadResult& result);
/// The same for payload digits held apart from `result.dataHex`, every one
/// of them already known to be a digit: only their count is checked.
Result<void> check_read_payload_count(const ReadResult& result, std::size_t digit_count);

/// "0x" and lower-case hexadecimal digits without leading zeros.
std::string address_text(std::uint64_t value);

}  // namespace kelbrin::runtime
