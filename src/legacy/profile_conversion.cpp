#include "legacy/profile_conversion.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/sha256.h"
#include "json/writer.h"
#include "legacy/historical_document_errors.h"
#include "runtime/profile/profile_loader.h"

namespace kelbrin::legacy {
namespace {

constexpr std::string_view profile_schema = "kelbrin.profile.v2";
constexpr std::string_view types_schema = "kelbrin.types.v2";

/// The top-level keys of a current profile; every other key is moved into
/// provenance.properties.
constexpr std::array<std::string_view, 13> profile_keys{
    "schema", "id",     "description", "buildKey", "executableSha256", "executable",  "module",
    "modules", "types", "parameters",  "fields",   "readerStatus",     "provenance",
};

bool is_profile_key(std::string_view key) {
  return std::find(profile_keys.begin(), profile_keys.end(), key) != profile_keys.end();
}

/// A field's historical "chain" becomes "pointerChain"; an existing
/// "pointerChain" wins and the "chain" is dropped.
void rename_chains(json::Value& fields) {
  if (!fields.is_object()) return;
  for (json::Member& field : fields.as_object()) {
    if (!field.value.is_object()) continue;
    json::Object& definition = field.value.as_object();
    if (!definition.contains("chain")) continue;
    json::Value chain = definition.take("chain");
    if (!definition.contains("pointerChain")) definition.set("pointerChain", std::move(chain));
  }
}

}  // namespace

Result<json::Value> convert_historical_profile(json::Value document) {
  const std::string input_sha256 = sha256_hex(json::canonical_json(document));
  if (!document.is_object()) {
    return fail(error_code::legacy_recording_invalid, std::string(conversion_message::profile_without_fields));
  }
  json::Object& profile = document.as_object();
  if (!profile.contains("fields")) {
    const json::Value* readers = profile.find("readers");
    if (readers == nullptr) {
      return fail(error_code::legacy_recording_invalid, std::string(conversion_message::profile_without_fields));
    }
    profile.set("fields", *readers);
  }
  profile.erase("readers");

  json::Object moved;
  std::vector<std::string> foreign;
  for (const json::Member& member : profile) {
    if (!is_profile_key(member.key)) foreign.push_back(member.key);
  }
  for (const std::string& key : foreign) moved.set(key, profile.take(key));

  profile.set("schema", json::Value(profile_schema));
  if (!moved.empty()) {
    json::Object provenance;
    provenance.set("inputSha256", json::Value(input_sha256));
    provenance.set("properties", json::Value(std::move(moved)));
    profile.set("provenance", json::Value(std::move(provenance)));
  }
  if (json::Value* fields = profile.find("fields")) rename_chains(*fields);

  KELBRIN_CHECK(runtime::profile::load_profile(document));
  return document;
}

Result<json::Value> convert_historical_types(json::Value document) {
  const json::Value* types = document.find("types");
  if (types == nullptr || !types->is_object()) {
    return fail(error_code::legacy_recording_invalid, std::string(conversion_message::types_without_names));
  }
  document.as_object().set("schema", json::Value(types_schema));
  return document;
}

}  // namespace kelbrin::legacy
