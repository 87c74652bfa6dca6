#include "workflow/field_binding.h"

#include <limits>
#include <optional>
#include <variant>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/method_parameters.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "schema/document_validation.h"

namespace kelbrin::workflow {
namespace {

using Int128 = __int128;

constexpr std::string_view kind_runtime_address = "runtime_address";
constexpr std::uint16_t wide_output = 64;
constexpr std::uint16_t narrow_output = 32;

Error rule(std::string_view code, std::string_view text) { return new_error(code, std::string(text)); }

const json::Value* member(const json::Value* object, std::string_view key) {
  return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

const std::string* text(const json::Value* value) {
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// Present and not the given text (a present non-string differs too).
bool differs_from_text(const json::Value* value, std::string_view expected) {
  if (value == nullptr) return false;
  return text(value) == nullptr || *text(value) != expected;
}

bool differs_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() != b.size() || !ascii_equal_ignore_case(a, b);
}

// A present member that is not an exact unsigned integer equal to `expected`.
bool exact_value_differs(const json::Value* value, std::uint64_t expected) {
  if (value == nullptr) return false;
  auto parsed = parse_unsigned(*value);
  return !parsed || *parsed != expected;
}

// The module a field reads from: the root's, the field's, the profile's.
std::optional<std::string> field_module(const json::Value& root, const json::Value& field,
                                        const json::Value& profile) {
  for (const json::Value* candidate : {member(&root, "module"), member(&field, "module"), member(&profile, "module")}) {
    if (const std::string* name = text(candidate)) return *name;
  }
  if (const std::string* name = text(member(member(&profile, "module"), "name"))) return *name;
  return std::nullopt;
}

Result<std::int64_t> declared_addend(const json::Value& declaration) {
  const json::Value* addend = member(&declaration, "addend");
  if (addend == nullptr) return 0;
  if (addend->is_i64()) return addend->as_i64();
  if (addend->is_u64() && addend->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(addend->as_u64());
  }
  return fail(rule(binding_code::addend_invalid, binding_message::addend_invalid));
}

std::string json_pointer_token(std::string_view name) {
  std::string token;
  for (char c : name) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

bool output_fits_root(const analysis::OutputContract& output, bool address_root) {
  if (output.is_signed || output.dereference) return false;
  if (output.width != narrow_output && output.width != wide_output) return false;
  const std::string kind = analysis::canonical_output_kind(output.kind);
  if (address_root) return kind == kind_runtime_address && output.width == wide_output;
  return kind == analysis::output_kind_pointer_slot || kind == analysis::output_kind_module_rva;
}

bool identity_matches(const store::RecipeManifest& manifest, const analysis::LocatorSource& source,
                      const json::Value& declaration, const json::Value& profile) {
  const BuildIdentity& build = manifest.build;
  if (!(source.identity == build)) return false;
  if (differs_from_text(member(&declaration, "sourceBuild"), build.buildKey)) return false;
  if (differs_from_text(member(&declaration, "sourceExeSHA256"), build.executableSha256)) return false;
  if (differs_from_text(member(&profile, "buildKey"), build.buildKey)) return false;
  return !differs_from_text(member(&profile, "executableSha256"), build.executableSha256);
}

bool module_matches(const store::RecipeManifest& manifest, const analysis::LocatorMethod& method,
                    const std::optional<std::string>& module) {
  const std::string& source_name = method.source->module_identity.name;
  const std::string& source_sha = method.source->module_identity.sha256;
  if (!module || differs_ignoring_ascii_case(*module, source_name)) return false;
  if (method.module_name && differs_ignoring_ascii_case(*method.module_name, source_name)) return false;
  for (const ModuleIdentity& entry : manifest.modules) {
    if (!differs_ignoring_ascii_case(entry.name, source_name) && entry.sha256 == source_sha) return true;
  }
  return false;
}

json::Value* find_method(store::RecipeDocument& recipe, std::string_view id) {
  for (json::Value& method : recipe.methods) {
    if (const std::string* method_id = text(member(&method, "id")); method_id != nullptr && *method_id == id) {
      return &method;
    }
  }
  return nullptr;
}

}  // namespace

Result<std::string> bound_source_value(std::string_view source_value, std::int64_t addend, std::uint16_t width) {
  KELBRIN_TRY(std::uint64_t value, parse_unsigned_text(source_value));
  const Int128 sum = static_cast<Int128>(value) + static_cast<Int128>(addend);
  const Int128 limit = static_cast<Int128>(1) << (width < 128 ? width : 127);
  if (sum < 0 || sum >= limit || sum > static_cast<Int128>(std::numeric_limits<std::uint64_t>::max())) {
    return fail(rule(binding_code::output_overflow, binding_message::output_overflow));
  }
  return analysis::rva_text(static_cast<std::uint64_t>(sum));
}

Result<std::uint64_t> field_root_value(const json::Value& value) {
  if (!value.is_u64() && !value.is_string()) {
    return fail(rule(binding_code::root_value_required, binding_message::root_value_required));
  }
  return parse_unsigned(value);
}

Result<json::Value> draft_field_binding(const store::RecipeManifest& manifest, store::RecipeDocument& recipe,
                                        const json::Value& declaration) {
  const std::string* name_text = text(member(&declaration, "name"));
  if (name_text == nullptr || name_text->empty()) {
    return fail(rule(binding_code::name_required, binding_message::name_required));
  }
  const std::string name = *name_text;
  const std::string* reader_kind = text(member(&recipe.reader, "kind"));
  if (reader_kind == nullptr || *reader_kind != "profile") {
    return fail(rule(binding_code::profile_required, binding_message::profile_required));
  }
  const json::Value* profile = member(&recipe.reader, "profile");
  const json::Value* fields = member(profile, "fields");
  const json::Value* field = profile != nullptr && profile->is_object() && fields != nullptr && fields->is_object()
                                 ? fields->find(name)
                                 : nullptr;
  if (field == nullptr) return fail(rule(binding_code::field_missing, binding_message::field_missing));
  const json::Value* root = member(field, "root");
  const bool has_rva = member(root, "rva") != nullptr;
  const bool has_address = member(root, "address") != nullptr;
  if (root == nullptr || !root->is_object() || has_rva == has_address) {
    return fail(rule(binding_code::root_unsupported, binding_message::root_unsupported));
  }
  const std::string_view root_kind = has_rva ? "rva" : "address";

  const json::Value* candidates = member(&declaration, "locatorRecipes");
  if (candidates == nullptr || !candidates->is_array()) {
    return fail(rule(binding_code::method_required, binding_message::method_count));
  }
  if (candidates->as_array().size() != 1) return fail(rule(binding_code::ambiguous, binding_message::ambiguous));
  const std::string* method_id_text = text(member(&candidates->as_array().front(), "methodId"));
  if (method_id_text == nullptr || method_id_text->empty()) {
    return fail(rule(binding_code::method_required, binding_message::method_id_required));
  }
  const std::string method_id = *method_id_text;
  const json::Value* method_json = find_method(recipe, method_id);
  if (method_json == nullptr) return fail(rule(binding_code::method_missing, binding_message::method_missing));
  KELBRIN_TRY(analysis::LocatorMethod method, analysis::load_locator(*method_json));

  if (!output_fits_root(method.output, has_address)) {
    return fail(rule(binding_code::output_mismatch, binding_message::output_mismatch));
  }
  if (!method.source) return fail(rule(binding_code::source_required, binding_message::source_required));
  if (!identity_matches(manifest, *method.source, declaration, *profile)) {
    return fail(rule(binding_code::source_identity_mismatch, binding_message::source_identity_mismatch));
  }
  if (!module_matches(manifest, method, field_module(*root, *field, *profile))) {
    return fail(rule(binding_code::module_mismatch, binding_message::module_mismatch));
  }
  if (!method.source->value) {
    return fail(rule(binding_code::source_value_required, binding_message::source_value_required));
  }
  const std::string source_value = *method.source->value;
  KELBRIN_TRY(std::int64_t addend, declared_addend(declaration));
  KELBRIN_TRY(std::string bound, bound_source_value(source_value, addend, method.output.width));
  KELBRIN_TRY(std::uint64_t root_value, field_root_value(*root->find(root_kind)));
  KELBRIN_TRY(std::uint64_t bound_value, parse_unsigned_text(bound));
  KELBRIN_TRY(std::uint64_t recorded_value, parse_unsigned_text(source_value));
  const bool rva_root = has_rva;
  if (bound_value != root_value ||
      exact_value_differs(member(&declaration, rva_root ? "baseRVA" : "baseAddress"), recorded_value) ||
      exact_value_differs(member(&declaration, rva_root ? "rva" : "address"), root_value)) {
    return fail(rule(binding_code::value_mismatch, binding_message::value_mismatch));
  }
  if (member(&recipe.parameters, name) != nullptr) {
    return fail(rule(binding_code::parameter_exists, binding_message::parameter_exists));
  }

  std::string used_method = method_id;
  std::optional<json::Value> derived;
  if (addend != 0) {
    const auto* extract = method.steps.empty() ? nullptr : std::get_if<analysis::ExtractStep>(&method.steps.back());
    if (extract == nullptr) return fail(rule(binding_code::addend_unsupported, binding_message::addend_unsupported));
    const Int128 combined = static_cast<Int128>(extract->addend) + static_cast<Int128>(addend);
    if (combined < std::numeric_limits<std::int64_t>::min() || combined > std::numeric_limits<std::int64_t>::max()) {
      return fail(rule(binding_code::addend_overflow, binding_message::addend_overflow));
    }
    used_method = method_id + "-binding-" +
                  sha256_hex(name + ":" + std::to_string(addend)).substr(0, derived_id_digest_chars);
    if (find_method(recipe, used_method) != nullptr) {
      return fail(rule(binding_code::derived_id_conflict, binding_message::derived_id_conflict));
    }
    json::Value copy = *method_json;
    copy.as_object().set("id", used_method);
    json::Value* steps = copy.find("steps");
    steps->as_array().back().as_object().set("addend", static_cast<long long>(combined));
    copy.find("source")->as_object().set("value", bound);
    KELBRIN_CHECK(analysis::load_locator(copy));
    KELBRIN_CHECK(schema::validate_current_asset(copy));
    derived = std::move(copy);
  }

  // Every rule holds: apply.
  json::Value output = analysis::output_contract_to_value(method.output);
  if (derived) recipe.methods.push_back(std::move(*derived));
  if (recipe.parameters.is_null()) recipe.parameters = json::Value::object();
  json::Object parameter;
  parameter.set("method", used_method);
  parameter.set("output", output);
  recipe.parameters.as_object().set(name, json::Value(std::move(parameter)));
  json::Object reference;
  reference.set(std::string(analysis::parameter_reference_key), name);
  recipe.reader.find("profile")->find("fields")->find(name)->find("root")->as_object().set(
      std::string(root_kind), json::Value(std::move(reference)));

  json::Object module_identity;
  module_identity.set("name", method.source->module_identity.name);
  module_identity.set("sha256", method.source->module_identity.sha256);
  json::Object mapping;
  mapping.set("name", name);
  mapping.set("path", "/reader/profile/fields/" + json_pointer_token(name) + "/root/" + std::string(root_kind));
  mapping.set("sourceMethod", method_id);
  mapping.set("method", used_method);
  mapping.set("derived", addend != 0);
  mapping.set("addend", static_cast<long long>(addend));
  mapping.set("sourceValue", source_value);
  mapping.set("boundSourceValue", std::move(bound));
  mapping.set("output", std::move(output));
  mapping.set("moduleIdentity", json::Value(std::move(module_identity)));
  mapping.set("reviewed", false);
  return json::Value(std::move(mapping));
}

}  // namespace kelbrin::workflow
