// Whether an imported external value is one the reader can use: checked
// when the result is imported, so that a value every later run would
// refuse is refused there, with the reason, instead of being stored as a
// complete answer.
//
// The value's text is "0x" and hexadecimal digits ("-0x" for a signed
// value), as every stored number. A value of output kind "stride" is
// positive, no larger than the bound on an item of the structure that
// steps by it (16 MiB for an array, 4096 bytes for a table's entry) and a
// multiple of its element's alignment, where the recipe of the migration
// that asked names the array (the request's `operationId` and `step`).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

inline constexpr std::string_view external_value_unusable = "EXTERNAL_VALUE_UNUSABLE";

namespace external_value_text {
inline constexpr std::string_view hex_required = "value must be hexadecimal text (\"0x\" and digits)";
inline constexpr std::string_view signed_hex_required =
    "signed value must be hexadecimal text (\"0x\" or \"-0x\" and digits)";
inline constexpr std::string_view stride_zero = "stride must be positive";
inline constexpr std::string_view stride_too_large = "stride exceeds the bound on an item";
inline constexpr std::string_view stride_unaligned = "stride is not a multiple of the element's alignment";
inline constexpr std::string_view next_action =
    "check the value in the analysis (a stride is the distance between two items), then import a "
    "corrected result";
}  // namespace external_value_text

/// Deepest nesting of layouts an element's alignment is looked for in.
inline constexpr std::size_t max_alignment_depth = 32;

/// The alignment of a profile layout's element: a scalar's width (1 for a
/// width that is no power of two), the largest of a struct's members, an
/// array's item's; 8 for a layout reached through a pointer; `types`
/// gives the named layouts a `ref` names.
std::uint64_t layout_alignment(const json::Value& layout, const json::Value* types);

/// Nothing when `result`'s value can be used as `request` (the data of its
/// stored operation) says; otherwise EXTERNAL_VALUE_UNUSABLE with the
/// reason as message and details {member, value, nextAction} plus `bound`,
/// `alignment` and `path` (where the recipe's reader uses the value) where
/// they apply.
Result<void> check_external_value_use(const store::Store& store, const json::Value& request,
                                      const json::Value& result);

}  // namespace kelbrin::migration
