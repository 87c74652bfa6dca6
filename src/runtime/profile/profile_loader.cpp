#include "runtime/profile/profile_loader.h"

#include <array>

#include "core/sha256.h"
#include "core/unsigned_integer.h"
#include "runtime/memory/scalar_types.h"
#include "json/writer.h"
#include "runtime/profile/bounded/bounded_checks.h"
#include "runtime/profile/bounded/bounded_program.h"
#include "runtime/profile/build_values.h"
#include "runtime/profile/derived_fields.h"
#include "runtime/profile/exact_integer.h"
#include "runtime/profile/field_roots.h"
#include "runtime/profile/layouts.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::profile {
namespace {

// Longest parameter name, in ASCII characters.
constexpr std::size_t max_parameter_name = 64;

constexpr std::array<std::string_view, 8> integer_parameter_types{"u8",  "i8",  "u16", "i16",
                                                                  "u32", "i32", "u64", "i64"};

std::unexpected<Error> parameter_invalid(std::string_view message) {
  return fail(error_code::parameter_invalid, std::string(message));
}

bool valid_parameter_name(std::string_view name) {
  if (name.empty() || name.size() > max_parameter_name) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name.front())) return false;
  for (const char c : name.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

Result<void> check_parameters(const json::Value& document) {
  const json::Value* parameters = document.find("parameters");
  if (parameters == nullptr) return {};
  if (!parameters->is_object()) return profile_invalid(profile_message::expected_object);
  for (const json::Member& member : parameters->as_object()) {
    KELBRIN_TRY(const std::string_view type, require_json_string(member_or_null(member.value, "type")));
    if (!valid_parameter_name(member.key)) return parameter_invalid("invalid parameter name");
    for (const json::Member& key : member.value.as_object()) {
      if (key.key != "description" && key.key != "type" && key.key != "size") {
        return parameter_invalid("unknown parameter property");
      }
    }
    if (std::find(integer_parameter_types.begin(), integer_parameter_types.end(), type) !=
        integer_parameter_types.end()) {
      continue;
    }
    if (type != "bytes") return parameter_invalid("invalid parameter type/size");
    KELBRIN_TRY(const std::uint64_t size,
                parse_u64_within_limit(member_or_null(member.value, "size"), max_parameter_bytes));
    if (size == 0) return parameter_invalid("bytes parameter needs 1..64 bytes");
  }
  return {};
}

Error migration_required(const json::Value& document) {
  json::Object details;
  details.set("nextAction", "kelbrin assets migrate --kind profile --input <file> --out <current-profile>");
  details.set("schema", member_or_null(document, "schema"));
  return error_with_details(
      new_error(error_code::asset_migration_required,
                "execution requires kelbrin.profile.v2; migrate the historical profile explicitly"),
      json::Value(std::move(details)));
}

Result<void> check_chain(const json::Value& field, const json::Value& document, const std::string& path) {
  const json::Value* chain = field.find("pointerChain");
  if (chain == nullptr) return {};
  if (!chain->is_array()) return profile_invalid(profile_message::expected_array);
  if (chain->as_array().size() > max_chain_steps) return profile_invalid("chain exceeds 64 steps");
  std::size_t index = 0;
  for (const json::Value& step : chain->as_array()) {
    const std::string step_path = path + "/pointerChain/" + std::to_string(index++);
    if (const json::Value* lookup = step.find("lookup")) {
      KELBRIN_CHECK(validate_lookup(*lookup, document, step_path + "/lookup"));
    } else if (const json::Value* offset = step.find("offset")) {
      KELBRIN_CHECK(parse_exact_integer(*offset));
    }
  }
  return {};
}

Result<void> check_guard(const json::Value& guard, const json::Value& document, const std::string& path) {
  const json::Value& kind_value = member_or_null(guard, "kind");
  const std::string_view kind = kind_value.is_string() ? std::string_view(kind_value.as_string()) : "";
  if (kind == "stable") {
    KELBRIN_TRY(const std::uint64_t size,
                parse_u64_within_limit(member_or_null(guard, "size"), max_parameter_bytes));
    if (size == 0) return profile_invalid("stable needs positive size");
    if (const json::Value* offset = guard.find("offset")) KELBRIN_CHECK(parse_exact_integer(*offset));
    return {};
  }
  if (kind == "notNull" || kind == "inModule") return {};
  if (kind == "predicate") {
    return bounded::under_member(bounded::compile_bounded_program(guard, document), path.substr(1));
  }
  if (kind == "pointerMask") {
    KELBRIN_CHECK(parse_unsigned(member_or_null(guard, "mask")));
    return {};
  }
  return profile_invalid("unsupported guard");
}

Result<void> check_guards(const json::Value& field, const json::Value& document, const std::string& path) {
  const json::Value* guards = field.find("guards");
  if (guards == nullptr) return {};
  if (!guards->is_array()) return profile_invalid(profile_message::expected_array);
  if (guards->as_array().size() > max_field_guards) return profile_invalid("too many guards");
  const json::Array& list = guards->as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    KELBRIN_CHECK(check_guard(list[i], document, path + "/guards/" + std::to_string(i)));
  }
  return {};
}

bool uses_selector_or_predicate(const json::Value& field) {
  if (member_or_null(field, "root").find("selector") != nullptr) return true;
  const json::Value& guards = member_or_null(field, "guards");
  if (!guards.is_array()) return false;
  for (const json::Value& guard : guards.as_array()) {
    const json::Value& kind = member_or_null(guard, "kind");
    if (kind.is_string() && kind.as_string() == "predicate") return true;
  }
  return false;
}

// The compiled form of one field.
Result<json::Value> compile_field(const json::Member& member, const json::Value& document,
                                  LayoutExpansion& expansion) {
  const json::Value& field = member.value;
  KELBRIN_CHECK(reject_unknown_profile_keys(
      field, {"root", "module", "pointerChain", "layout", "type", "derive", "guards", "description"}));
  if (const json::Value* derive = field.find("derive")) {
    KELBRIN_CHECK(validate_derived_expression(*derive, 0));
    if (uses_selector_or_predicate(field)) return profile_invalid("derived fields cannot use selector/predicate");
    return field;
  }
  const std::string path = "/fields/" + escape_pointer_segment(member.key);
  KELBRIN_CHECK(validate_field_root(member_or_null(field, "root"), document, false, path + "/root"));
  json::Value declared_layout;
  if (const json::Value* layout = field.find("layout")) {
    declared_layout = *layout;
  } else {
    const json::Value& type = member_or_null(field, "type");
    declared_layout = json::make_object({{"type", type.is_string() ? type : json::Value("pointer")}});
  }
  KELBRIN_TRY(json::Value expanded, expand_layouts(declared_layout, expansion, 0));
  if (layout_kind(expanded) == "bounded_collection") {
    KELBRIN_CHECK(bounded::under_member(bounded::compile_bounded_program(member_or_null(expanded, "program"), document),
                                        path.substr(1) + "/layout/program"));
  }
  KELBRIN_CHECK(check_chain(field, document, path));
  KELBRIN_CHECK(check_guards(field, document, path));
  json::Value compiled = field;
  compiled.as_object().set("layout", std::move(expanded));
  return compiled;
}

}  // namespace

Result<CompiledProfile> load_profile(json::Value document) {
  if (!document.is_object()) return profile_invalid(profile_message::expected_object);
  const json::Value& schema = member_or_null(document, "schema");
  const bool current = schema.is_string() && schema.as_string() == profile_schema;
  if (current) KELBRIN_CHECK(schema::validate_document(document, "profile"));
  KELBRIN_CHECK(reject_unbound_build_values(document, ""));
  const std::string canonical = json::canonical_json(document);
  if (canonical.size() > max_profile_bytes) return profile_invalid("profile exceeds 16 MiB");
  KELBRIN_CHECK(check_parameters(document));
  std::string digest = sha256_hex(canonical);
  if (!current) return std::unexpected(migration_required(document));
  KELBRIN_CHECK(reject_unknown_profile_keys(
      document, {"schema", "id", "description", "buildKey", "executableSha256", "executable", "module",
                 "modules", "types", "parameters", "fields", "readerStatus", "provenance"}));

  static const json::Value no_types = json::Value::object();
  const json::Value* types = document.find("types");
  if (types == nullptr) types = &no_types;
  if (!types->is_object()) return profile_invalid(profile_message::expected_object);
  LayoutExpansion expansion{*types, {}, 0};
  for (const json::Member& type : types->as_object()) {
    KELBRIN_CHECK(expand_layouts(json::make_object({{"ref", type.key}}), expansion, 0));
  }

  const json::Value* fields = document.find("fields");
  if (fields == nullptr) return profile_invalid("profile fields missing");
  if (!fields->is_object()) return profile_invalid(profile_message::expected_object);
  if (fields->as_object().empty() || fields->as_object().size() > max_profile_fields) {
    return profile_invalid("profile needs 1..1024 fields");
  }
  json::Object compiled_fields;
  std::vector<std::string> names;
  for (const json::Member& member : fields->as_object()) {
    KELBRIN_TRY(json::Value compiled, compile_field(member, document, expansion));
    compiled_fields.mutable_members().push_back({member.key, std::move(compiled)});  // key order kept
    names.push_back(member.key);
  }
  const json::Value compiled_value(std::move(compiled_fields));
  Result<std::vector<std::string>> order = order_fields_by_dependency(compiled_value, names, true);
  if (!order) {
    if (order.error().code == error_code::field_not_found) {
      return profile_invalid("unknown field " + order.error().message);
    }
    return std::unexpected(std::move(order).error());
  }
  document.as_object().set("fields", compiled_value);
  return CompiledProfile{std::move(document), std::move(*order), std::move(digest)};
}

}  // namespace kelbrin::runtime::profile
