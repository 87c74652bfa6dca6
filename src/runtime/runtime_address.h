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
