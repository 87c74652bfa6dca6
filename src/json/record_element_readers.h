// The generic element readers that record readers and hand-written readers
// call by name. Each consumes the value it is given and follows the record
// rules (record.h): the same messages, the first failing element ends a
// list, no element index is added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::json {

/// An unsigned JSON integer, never a string ("usize" / "u64" in messages).
ReadResult<std::uint64_t> cli_next_value_usize(Value value);
ReadResult<std::uint64_t> cli_next_value_u64(Value value);
/// An unsigned JSON integer or an exact decimal or "0x" text; a refusal is
/// the INTEGER_INVALID error's text form.
ReadResult<std::uint64_t> deserialize_unsigned_field(Value value);
/// A string ("a string").
ReadResult<std::string> cli_string_from_content(Value value);
/// An array, each element kept as it is ("a sequence").
ReadResult<std::vector<Value>> cli_value_list_from_value(Value value);
/// An array of unsigned integers ("a sequence", then "usize").
ReadResult<std::vector<std::uint64_t>> cli_usize_list_from_value(Value value);
/// An array of integers from 0 to 4294967295 ("a sequence", then "u32").
ReadResult<std::vector<std::uint32_t>> cli_u32_list_from_content(Value value);
/// An object of strings, ordered by name ("a map", then "a string").
ReadResult<TextMap<std::string>> cli_string_map_from_value(Value value);

}  // namespace kelbrin::json
