#include "analysis/analysis_input_document.h"

#include <limits>

#include "analysis/input_integrity.h"
#include "core/unsigned_integer.h"

namespace kelbrin::analysis {
namespace {

const json::Value null_value;

const json::Value& member(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  return v ? *v : null_value;
}

std::string_view kind_name(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return "null";
    case json::Kind::boolean: return "boolean";
    case json::Kind::unsigned_int:
    case json::Kind::negative_int: return "integer";
    case json::Kind::floating: return "floating point";
    case json::Kind::string: return "string";
    case json::Kind::array: return "sequence";
    case json::Kind::object: return "map";
  }
  return "value";
}

Result<void> check_source(const json::Value& source, bool has_sections) {
  const json::Value& kind = member(source, "kind");
  const bool disk = kind.is_string() && kind.as_string() == source_kind_disk;
  const bool runtime = kind.is_string() && kind.as_string() == source_kind_runtime;
  if (!disk && !runtime) return fail(error_code::input_source_invalid, "disk/runtime required");
  if (runtime) {
    const json::Value& capture = member(source, "captureId");
    const json::Value* process = source.find("processInstance");
    const json::Value& atomic = member(source, "atomic");
    const bool ok = capture.is_string() && !capture.as_string().empty() && process && !process->is_null() &&
                    atomic.is_bool() && !atomic.as_bool();
    if (!ok) {
      return fail(error_code::input_source_invalid, "runtime captureId/processInstance/atomic:false required");
    }
  } else if (!has_sections) {
    KELBRIN_CHECK(required_input_string(source, "file"));
    KELBRIN_CHECK(required_input_sha256(source, "sha256"));
  }
  return {};
}

Result<void> check_sections(const json::Value& sections) {
  if (!sections.is_array()) return fail(error_code::analysis_input_invalid, "sections array required");
  for (const json::Value& section : sections.as_array()) {
    KELBRIN_CHECK(required_input_string(section, "name"));
    KELBRIN_CHECK(rva_from_value(member(section, "rva")));
    KELBRIN_TRY(const std::uint32_t size, rva_from_value(member(section, "size")));
    const json::Value& fragments = member(section, "fragments");
    if (size == 0 || !member(section, "executable").is_bool() || !fragments.is_array()) {
      return fail(error_code::analysis_input_invalid, "section size/executable/fragments required");
    }
    for (const json::Value& fragment : fragments.as_array()) {
      KELBRIN_CHECK(rva_from_value(member(fragment, "rva")));
      KELBRIN_CHECK(rva_from_value(member(fragment, "size")));
      KELBRIN_CHECK(required_input_string(fragment, "file"));
      KELBRIN_CHECK(required_input_sha256(fragment, "sha256"));
    }
  }
  return {};
}

}  // namespace

Result<std::uint32_t> rva_from_value(const json::Value& value) {
  KELBRIN_TRY(const std::uint64_t n, parse_unsigned(value));
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    return fail(error_code::rva_invalid_member, "integer exceeds PE RVA range");
  }
  return static_cast<std::uint32_t>(n);
}

Result<std::string> required_input_string(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  if (!v || !v->is_string()) return fail(error_code::analysis_input_invalid, "missing " + std::string(name));
  return v->as_string();
}

Result<std::string> required_input_sha256(const json::Value& object, std::string_view name) {
  KELBRIN_TRY(std::string text, required_input_string(object, name));
  if (!is_sha256_text(text)) return fail(error_code::analysis_input_invalid, "SHA256 required");
  return text;
}

Result<BuildIdentity> build_identity_from_value(const json::Value& value) {
  if (!value.is_object()) {
    return fail(::kelbrin::error_code::json_invalid,
                "invalid type: " + std::string(kind_name(value)) + ", expected struct BuildIdentity");
  }
  BuildIdentity identity;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"product", &identity.product},
      {"buildKey", &identity.buildKey},
      {"executableSha256", &identity.executableSha256},
  };
  for (const auto& [key, target] : fields) {
    const json::Value* v = value.find(key);
    if (!v) return fail(::kelbrin::error_code::json_invalid, "missing field `" + std::string(key) + "`");
    if (!v->is_string()) {
      return fail(::kelbrin::error_code::json_invalid,
                  "invalid type: " + std::string(kind_name(*v)) + ", expected a string");
    }
    *target = v->as_string();
  }
  return identity;
}

Result<void> check_analysis_input_document(const json::Value& document, const CurrentAssetValidator& catalog) {
  const json::Value& schema = member(document, "schema");
  if (!schema.is_string() || schema.as_string() != analysis_input_schema) {
    return fail(error_code::legacy_schema_requires_migration,
                "expected kelbrin.analysis-input.v2; run assets migrate --kind analysis-input");
  }
  if (catalog) KELBRIN_CHECK(catalog(document));
  KELBRIN_TRY(const BuildIdentity identity, build_identity_from_value(member(document, "identity")));
  KELBRIN_CHECK(validate_build_identity(identity));
  KELBRIN_TRY(const std::string module_name, required_input_string(document, "moduleName"));
  if (module_name.empty()) return fail(error_code::module_identity_invalid, "moduleName required");
  KELBRIN_CHECK(required_input_sha256(document, "moduleSha256"));
  const json::Value& sections = member(document, "sections");
  KELBRIN_CHECK(check_source(member(document, "source"), !sections.is_null()));
  if (sections.is_null()) return {};
  return check_sections(sections);
}

SectionFlags manifest_section_flags(const json::Value& section) {
  SectionFlags flags;
  if (auto c = rva_from_value(member(section, "characteristics"))) flags.characteristics = *c;
  const json::Value& executable = member(section, "executable");
  flags.executable = executable.is_bool() && executable.as_bool();
  const json::Value* protection = section.find("protection");
  if (protection && protection->is_string()) {
    flags.readonly = protection->as_string() == "r" &&
                     (flags.characteristics & (section_execute_bit | section_write_bit)) == 0;
  } else if (!protection) {
    flags.readonly = characteristics_readonly(flags.characteristics);
  }
  return flags;
}

}  // namespace kelbrin::analysis
