// Addresses in runtime records.
//
// Every runtime record writes an address as address text: "0x" and the
// lower-case hexadecimal digits without leading zeros ("0x0" for zero). On
// reading, an address member is an exact unsigned value: a JSON unsigned
// integer, or an exact decimal or "0x"/"0X" hexadecimal text
// (`parse_unsigned`). A refusal reads "INTEGER_INVALID: <message>".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/record.h"

namespace kelbrin::runtime {

/// The largest address and size: the bound every overflow check compares with.
inline constexpr std::uint64_t u64_max = ~std::uint64_t{0};

/// a + b, or u64_max when the sum does not fit.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > u64_max - b ? u64_max : a + b;
}

/// The address text of a value as a JSON string.
json::Value runtime_hex_address_to_json(std::uint64_t value);

/// The exact unsigned reading of an address member.
json::ReadResult<std::uint64_t> deserialize_exact_u64(json::Value value);
/// The same rule for a value a tagged-union reader held back after taking
/// out its tag (our buffered content is a JSON value already).
json::ReadResult<std::uint64_t> deserialize_exact_u64_entry(json::Value value);

namespace codec {

/// Field codec of an address: exact unsigned reading, address text writing.
using Address = json::codec::HexAddress;
inline constexpr Address address{};

}  // namespace codec
}  // namespace kelbrin::runtime
