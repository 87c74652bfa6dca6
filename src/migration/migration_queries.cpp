#include "migration/migration_queries.h"

#include <set>

#include "migration/apply_migration_inputs.h"
#include "migration/migration_errors.h"

namespace kelbrin::migration {

Result<std::vector<std::pair<std::string, json::Value>>> check_unique_method_ids(const std::vector<json::Value>& methods) {
  std::vector<std::pair<std::string, json::Value>> out;
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < methods.size(); ++i) {
    std::string id = method_id_at(methods[i], i);
    if (!seen.insert(id).second) return fail(error_code::method_duplicate, std::move(id));
    out.emplace_back(std::move(id), methods[i]);
  }
  return out;
}

Result<std::vector<std::string>> collect_target_module_hashes(const json::Array& modules) {
  std::vector<std::string> hashes;
  for (const json::Value& module : modules) {
    const json::Value* sha = module.is_object() ? module.as_object().find("sha256") : nullptr;
    if (sha == nullptr || !sha->is_string()) {
      return fail(error_code::module_identity_invalid, std::string(message::target_module_hash_missing));
    }
    hashes.push_back(sha->as_string());
  }
  return hashes;
}

json::Array collect_issue_recovery_details(const json::Value& remaining) {
  json::Array out;
  if (!remaining.is_array()) return out;
  for (const json::Value& entry : remaining.as_array()) {
    const json::Value* details = entry.is_object() ? entry.as_object().find("details") : nullptr;
    if (details == nullptr || !details->is_object()) continue;
    if (const json::Value* recovery = details->as_object().find("recovery")) out.push_back(*recovery);
  }
  return out;
}

}  // namespace kelbrin::migration
