#include "recovery/recovery_evidence.h"

namespace kelbrin::recovery {

json::Value build_declared_domains(const json::Value&) { return json::Value(json::Array{}); }
json::Value build_unobserved_domains(const json::Value&) { return json::Value(json::Array{}); }
json::Value build_required_inputs(const json::Value&, std::string_view, const json::Value&) {
  return json::Value(json::Array{});
}
json::Value build_issue_summary(const json::Value&) { return json::Value(json::Array{}); }

}  // namespace kelbrin::recovery
