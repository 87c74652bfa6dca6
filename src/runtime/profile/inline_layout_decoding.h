// Decoding the bytes of an inline layout (scalar, struct or array) into a
// JSON value.
//
// The layout is an expanded one (members {offset, layout}, no reference).
// Scalars take the forms of `decode_scalar_value`, except that a "u64" is
// written as "0x" hexadecimal text like a pointer. A struct becomes an
// object of its members, an array a list of its items. Nothing is read from
// memory: the caller passes the bytes, at least the layout's span.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// The value of `bytes` under `layout`; PROFILE_INVALID "layout is not
/// inline" for lists and collections, "layout bytes short" / "struct field
/// exceeds bytes" when the bytes end too early.
Result<json::Value> decode_inline_layout(const json::Value& layout, std::string_view bytes);

/// The item loop of an array: item i is the `item_span` bytes at i × stride.
/// Items that would reach past the bytes fail with "layout bytes short".
Result<json::Value> decode_inline_array_items(const json::Value& layout, std::string_view bytes,
                                              std::uint64_t stride, std::uint64_t item_span,
                                              std::uint64_t count);

/// STRUCTURED_BYTES "pointer payload width mismatch"; the buffer is released.
Error pointer_payload_width_error(std::string payload);

}  // namespace kelbrin::runtime::profile
