#include "runtime/profile/type_bundles.h"

#include <string_view>

#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_loader.h"
#include "runtime/profile/profile_values.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::profile {
namespace {

constexpr std::string_view types_schema = "kelbrin.types.v2";

// The executable digest a profile is bound to: `executableSha256`, or the
// `sha256` of its `executable` object when it has none.
const json::Value& profile_executable_digest(const json::Value& profile) {
  if (const json::Value* digest = profile.find("executableSha256")) return *digest;
  return member_or_null(member_or_null(profile, "executable"), "sha256");
}

bool same_identity(const json::Value& bundle, const json::Value& profile) {
  const json::Value& schema = member_or_null(bundle, "schema");
  return schema.is_string() && schema.as_string() == types_schema &&
         member_or_null(bundle, "buildKey") == member_or_null(profile, "buildKey") &&
         member_or_null(bundle, "executableSha256") == profile_executable_digest(profile);
}

}  // namespace

Result<json::Value> bind_type_bundles(json::Value profile, const std::vector<json::Value>& bundles) {
  json::Value merged = json::Value::object();
  if (const json::Value* types = profile.find("types")) {
    if (!types->is_object()) return fail(error_code::profile_invalid, std::string(profile_message::expected_object));
    merged = *types;
  }
  for (const json::Value& bundle : bundles) {
    KELBRIN_CHECK(schema::validate_document(bundle, "types"));
    if (!same_identity(bundle, profile)) {
      return fail(error_code::layout_identity_mismatch, "type bundle must match profile build and executable");
    }
    const json::Value& types = member_or_null(bundle, "types");
    if (!types.is_object()) return fail(error_code::profile_invalid, std::string(profile_message::expected_object));
    for (const json::Member& type : types.as_object()) {
      const json::Value* existing = merged.find(type.key);
      if (existing != nullptr && *existing != type.value) {
        return fail(error_code::layout_conflict, "conflicting type " + type.key);
      }
      merged.as_object().set(type.key, type.value);
    }
  }
  if (!profile.is_object()) return fail(error_code::profile_invalid, std::string(profile_message::expected_object));
  profile.as_object().set("types", std::move(merged));
  KELBRIN_CHECK(load_profile(profile));
  return profile;
}

}  // namespace kelbrin::runtime::profile
