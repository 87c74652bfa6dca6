// Turning the raw bytes read for a field into values, each leaving a
// self-contained explanation step: the payload (or one list or collection
// item) decoded by an inline layout, and the 8 bytes of a pointer the field
// follows, which are also kept as a pointer source for the re-reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/field_run_context.h"
#include "runtime/evaluation/run_session.h"

namespace kelbrin::runtime::evaluation {

/// Bytes of a followed pointer.
inline constexpr std::uint64_t pointer_width = 8;

/// `decode_inline_layout` of the bytes; the "decode" step cites the events
/// from `first_event` (noted by the caller before it read the bytes).
Result<json::Value> decode_field_value(RunSession& run, const json::Value& layout,
                                       std::uint64_t address, std::string_view bytes,
                                       std::size_t first_event);

/// Reads the 8 bytes at `address`, records the "pointer-decode" step and a
/// pointer source, and returns the bytes. A failed read records nothing.
Result<std::string> record_pointer_decode(FieldRunContext& context, std::uint64_t address);

/// The little-endian unsigned value of 8 bytes.
std::uint64_t little_endian_u64(std::string_view bytes);

}  // namespace kelbrin::runtime::evaluation
