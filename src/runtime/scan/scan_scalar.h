// The scalar types of scans: their widths, the encoding of a JSON value as
// the bytes it occupies in memory, and the ordering of two values of a type.
//
// Thirteen names, matched exactly: u8 i8 u16 i16 u32 i32 u64 i64 u128 guid
// pointer f32 f64. Integers are little-endian two's complement; "guid" is
// sixteen raw bytes in the order given; floats are IEEE 754 little-endian.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::scan {

/// The width in bytes of a scan type, nothing for any other name.
std::optional<std::size_t> scan_type_width(std::string_view type);

/// The bytes of `value` under `type` (exactly the type's width).
/// TYPE_INVALID for a name without a width; VALUE_INVALID / VALUE_RANGE /
/// HEX_INVALID for a value the type cannot hold.
Result<std::string> parse_scan_value(const json::Value& value, std::string_view type);

/// `left` against `right` as values of `type`; both must have its width
/// (TYPE_SIZE otherwise). Floats compare as doubles (-0.0 equals 0.0) and
/// refuse NaN and infinities, the left operand checked first. "pointer" is
/// ordered as an unsigned 64-bit address and "guid" as an unsigned 128-bit
/// little-endian number, like "u128".
Result<std::strong_ordering> compare_scan_values(std::string_view left, std::string_view right,
                                                 std::string_view type);

}  // namespace kelbrin::runtime::scan
