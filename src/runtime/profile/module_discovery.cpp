#include "runtime/profile/module_discovery.h"

#include <map>

#include "core/text.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_loader.h"
#include "runtime/profile/profile_values.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::profile {

Result<std::vector<std::string>> discover_profile_modules(const json::Value& profile) {
  const json::Value& schema = member_or_null(profile, "schema");
  if (!profile.is_object() || !schema.is_string() || schema.as_string() != profile_schema) {
    return fail(error_code::asset_migration_required, "module discovery requires a current profile");
  }
  KELBRIN_CHECK(schema::validate_document(profile, "profile"));
  return collect_profile_module_names(profile);
}

std::vector<std::string> collect_profile_module_names(const json::Value& profile) {
  std::map<std::string, std::string> by_key;  // lower-cased name -> first spelling
  const auto add = [&by_key](const json::Value& name) {
    if (name.is_string()) by_key.try_emplace(ascii_lower(name.as_string()), name.as_string());
  };
  const json::Value& module = member_or_null(profile, "module");
  if (module.is_string()) add(module);
  else add(member_or_null(module, "name"));
  const json::Value& fields = member_or_null(profile, "fields");
  if (fields.is_object()) {
    for (const json::Member& field : fields.as_object()) {
      if (field.value.find("derive") != nullptr) continue;
      const json::Value& root_module = member_or_null(member_or_null(field.value, "root"), "module");
      add(root_module.is_string() ? root_module : member_or_null(field.value, "module"));
    }
  }
  std::vector<std::string> names;
  names.reserve(by_key.size());
  for (auto& entry : by_key) names.push_back(std::move(entry.second));
  return names;
}

}  // namespace kelbrin::runtime::profile
