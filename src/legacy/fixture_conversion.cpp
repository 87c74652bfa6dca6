#include "legacy/fixture_conversion.h"

#include <string>

#include "core/sha256.h"
#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "legacy/historical_document_errors.h"
#include "runtime/memory/memory_fixture.h"

namespace kelbrin::legacy {
namespace {

constexpr std::string_view fixture_schema = "kelbrin.memory-fixture.v2";
constexpr std::string_view instance_prefix = "fixture:";

Error invalid(std::string_view message) {
  return new_error(error_code::legacy_recording_invalid, std::string(message));
}

const json::Value* text_value_in(const json::Value* value, std::string_view key) {
  const json::Value* member = value != nullptr ? value->find(key) : nullptr;
  return member != nullptr && member->is_string() ? member : nullptr;
}

/// The executable digest that fills in modules and a default identity.
std::string executable_hash(const json::Value& source, const json::Value& modules) {
  if (const json::Value* digest = text_value_in(source.find("identity"), "executableSha256")) {
    return digest->as_string();
  }
  if (modules.is_array() && !modules.as_array().empty()) {
    if (const json::Value* digest = text_value_in(&modules.as_array().front(), "executableSha256")) {
      return digest->as_string();
    }
  }
  return {};
}

/// Every module object gets "path" and "executableSha256" when it has
/// none; a null element becomes an object of just those two. Other
/// elements are left for the loader to refuse.
void fill_in_modules(json::Value& modules, const std::string& executable) {
  for (json::Value& module : modules.as_array()) {
    if (module.is_null()) module = json::Value::object();
    if (!module.is_object()) continue;
    json::Object& fields = module.as_object();
    if (!fields.contains("path")) fields.set("path", json::Value(""));
    if (!fields.contains("executableSha256")) fields.set("executableSha256", json::Value(executable));
  }
}

/// One segment per entry of a historical address map, in key order.
Result<json::Value> segments_from_memory(const json::Object& memory) {
  json::Array segments;
  segments.reserve(memory.size());
  for (const json::Member& entry : memory) {
    auto address = parse_unsigned_text(entry.key);
    if (!address) return fail(invalid(conversion_message::fixture_memory_key_not_integer));
    json::Object segment;
    segment.set("address", json::Value(json::hex_address(*address)));
    segment.set("dataHex", entry.value);
    segments.push_back(json::Value(std::move(segment)));
  }
  return json::Value(std::move(segments));
}

json::Value default_identity(const json::Value& source, const std::string& executable) {
  json::Object identity;
  identity.set("pid", json::Value(0));
  identity.set("instance", json::Value(std::string(instance_prefix) + sha256_hex(json::canonical_json(source))));
  identity.set("alive", json::Value(true));
  identity.set("executablePath", json::Value(""));
  identity.set("executableSha256", json::Value(executable));
  return json::Value(std::move(identity));
}

}  // namespace

Result<json::Value> convert_historical_fixture(json::Value document) {
  json::Value source = document.is_object() && document.find("fixture") != nullptr
                           ? document.as_object().take("fixture")
                           : std::move(document);

  json::Value modules = json::Value::array();
  if (const json::Value* list = source.find("modules")) {
    modules = *list;
  } else if (const json::Value* single = source.find("module")) {
    modules.as_array().push_back(*single);
  }
  const std::string executable = executable_hash(source, modules);
  if (!modules.is_array()) return fail(invalid(conversion_message::fixture_modules_not_array));
  fill_in_modules(modules, executable);

  json::Value segments;
  if (const json::Value* given = source.find("segments")) {
    segments = *given;
  } else if (const json::Value* memory = source.find("memory")) {
    if (memory->is_object()) {
      KELBRIN_TRY(json::Value built, segments_from_memory(memory->as_object()));
      segments = std::move(built);
    } else {
      segments = *memory;
    }
  }

  const json::Value* identity = source.find("identity");
  json::Object out;
  out.set("schema", json::Value(fixture_schema));
  out.set("identity", identity != nullptr && identity->find("instance") != nullptr
                          ? *identity
                          : default_identity(source, executable));
  out.set("modules", std::move(modules));
  out.set("segments", std::move(segments));
  for (std::string_view key : {"regions", "mutations"}) {
    if (const json::Value* value = source.find(key)) out.set(std::string(key), *value);
  }
  if (const json::Value* expected = source.find("expected")) {
    out.set("expectation", *expected);
  } else if (const json::Value* expectation = source.find("expectation")) {
    out.set("expectation", *expectation);
  }
  // A fixture that is already current loses nothing by passing through.
  const json::Value* schema = source.find("schema");
  if (schema != nullptr && schema->is_string() && schema->as_string() == fixture_schema) {
    if (const json::Value* provenance = source.find("provenance")) out.set("provenance", *provenance);
  }

  json::Value converted(std::move(out));
  KELBRIN_CHECK(runtime::load_memory_fixture(converted));
  return converted;
}

}  // namespace kelbrin::legacy
