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

namespace codec {

json::ReadStatus Address::read(json::Value&& v, std::uint64_t& out, json::ReadContext ctx) const {
  return json::codec::exact_unsigned.read(std::move(v), out, ctx);
}

json::Value Address::write(const std::uint64_t& v, json::WriteFailure&) const {
  return json::hex_address_to_json(v);
}

json::Value Address::sample() const { return json::hex_address_to_json(0x401000); }

std::optional<json::Refusal> Address::refusal() const {
  return json::codec::exact_unsigned.refusal();
}

}  // namespace codec
}  // namespace kelbrin::runtime
