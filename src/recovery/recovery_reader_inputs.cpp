#include "recovery/recovery_reader_inputs.h"

namespace kelbrin::recovery {

void collect_value_address_inputs(const json::Value&, std::set<std::string>&) {}
json::Value build_unbound_reader_inputs(const json::Value&) { return json::Value(json::Array{}); }
json::Value build_candidate_bindings(const json::Value&) { return json::Value(json::Array{}); }
json::Value recovery_affected_fields(const RecoveryMethodFacts&, const json::Value&, const json::Value&) {
  return json::Value(json::Array{});
}
json::Value recovery_candidate_reader_fields(const RecoveryMethodFacts&, const json::Value&, const json::Value&) {
  return json::Value(json::Array{});
}
json::Value recovery_unbound_reader_inputs(const RecoveryMethodFacts&, const json::Value&, const json::Value&) {
  return json::Value();
}

}  // namespace kelbrin::recovery
