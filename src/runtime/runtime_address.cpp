#include "runtime/runtime_address.h"

#include "json/writer.h"

namespace kelbrin::runtime {

json::Value runtime_hex_address_to_json(std::uint64_t value) {
  return json::hex_address_to_json(value);
}

json::ReadResult<std::uint64_t> deserialize_exact_u64(json::Value value) {
  return json::read_value(json::codec::exact_unsigned, std::move(value));
}

json::ReadResult<std::uint64_t> deserialize_exact_u64_entry(json::Value value) {
  return deserialize_exact_u64(std::move(value));
}

}  // namespace kelbrin::runtime
