#include "recipes/run_receipt.h"

#include "json/identity_records.h"

namespace kelbrin::recipes {
namespace {

json::Value member_or_null(const json::Value& value, std::string_view name) {
  const json::Value* found = value.is_object() ? value.find(name) : nullptr;
  return found != nullptr ? *found : json::Value();
}

// Each method as the target binding answered it, in method order.
json::Value binding_methods(const json::Value& binding) {
  json::Array methods;
  const json::Value* recorded = binding.is_object() ? binding.find("methods") : nullptr;
  if (recorded == nullptr || !recorded->is_object()) return json::Value(std::move(methods));
  for (const json::Member& method : recorded->as_object()) {
    const json::Value* value = method.value.is_object() ? method.value.find("value") : nullptr;
    const json::Value* complete = method.value.is_object() ? method.value.find("complete") : nullptr;
    methods.push_back(json::make_object({
        {"methodId", json::Value(method.key)},
        {"complete", json::Value(complete != nullptr && complete->is_bool() && complete->as_bool())},
        {"code", member_or_null(method.value, "code")},
        {"value", value != nullptr ? member_or_null(*value, "value") : json::Value()},
    }));
  }
  return json::Value(std::move(methods));
}

}  // namespace

json::Object run_receipt(const store::RecipeManifest& manifest, const json::Value& binding, json::Value admission) {
  json::Object members;
  const json::Value target = member_or_null(binding, "target");
  if (target.is_null() || target == json::build_identity_to_json(manifest.build)) {
    members.set("binaryVerification", std::move(admission));
    return members;
  }
  members.set("binaryVerification", json::make_object({
                                        {"build", target},
                                        {"operationId", member_or_null(binding, "operationId")},
                                        {"methods", binding_methods(binding)},
                                        {"values", member_or_null(binding, "values")},
                                    }));
  members.set("sourceBinaryVerification", std::move(admission));
  return members;
}

}  // namespace kelbrin::recipes
