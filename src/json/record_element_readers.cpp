/*
 * Binds fixed codecs to plain functions, which differ only in the codec they pass. Each moves its
 * value into read_value, so kind checks, range checks and refusal texts all come from that codec.
 */
#include "json/record_element_readers.h"

#include "json/record.h"

namespace kelbrin::json {

ReadResult<std::uint64_t> cli_next_value_usize(Value value) {
  return read_value(codec::usize, std::move(value));
}
ReadResult<std::uint64_t> cli_next_value_u64(Value value) {
  return read_value(codec::u64, std::move(value));
}
ReadResult<std::uint64_t> deserialize_unsigned_field(Value value) {
  return read_value(codec::exact_unsigned, std::move(value));
}
ReadResult<std::string> cli_string_from_content(Value value) {
  return read_value(codec::text, std::move(value));
}
ReadResult<std::vector<Value>> cli_value_list_from_value(Value value) {
  return read_value(codec::list(codec::any_value), std::move(value));
}
ReadResult<std::vector<std::uint64_t>> cli_usize_list_from_value(Value value) {
  return read_value(codec::list(codec::usize), std::move(value));
}
// The first refused element ends the read: [1, 4294967296, true] is refused for 4294967296, one
// past the u32 range, and true is not looked at.
ReadResult<std::vector<std::uint32_t>> cli_u32_list_from_content(Value value) {
  return read_value(codec::list(codec::u32), std::move(value));
}
ReadResult<TextMap<std::string>> cli_string_map_from_value(Value value) {
  return read_value(codec::map(codec::text), std::move(value));
}

}  // namespace kelbrin::json
