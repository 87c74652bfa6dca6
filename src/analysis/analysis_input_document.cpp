#include "analysis/analysis_input_document.h"

#include <limits>

#include "analysis/input_integrity.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/record.h"
#include "schema/document_validation.h"

namespace kelbrin::analysis {
const json::Value& input_member_or_null(const json::Value& object, std::string_view name) {
  static const json::Value null_value;
  const json::Value* v = object.find(name);
  return v ? *v : null_value;
}

namespace {

Result<void> check_source(const json::Value& source, bool has_sections) {
  const json::Value& kind = input_member_or_null(source, "kind");
  const bool disk = kind.is_string() && kind.as_string() == source_kind_disk;
  const bool runtime = kind.is_string() && kind.as_string() == source_kind_runtime;
  if (!disk && !runtime) return fail(error_code::input_source_invalid, "disk/runtime required");
  if (runtime) {
    const json::Value& capture = input_member_or_null(source, "captureId");
    const json::Value* process = source.find("processInstance");
    const json::Value& atomic = input_member_or_null(source, "atomic");
    const bool ok = capture.is_string() && !capture.as_string().empty() && process &&
                    !process->is_null() && atomic.is_bool() && !atomic.as_bool();
    if (!ok) {
      return fail(error_code::input_source_invalid,
                  "runtime captureId/processInstance/atomic:false required");
    }
  } else if (!has_sections) {
    KELBRIN_CHECK(required_input_string(source, "file"));
    KELBRIN_CHECK(required_input_sha256(source, "sha256"));
  }
  return {};
}

Result<void> check_sections(const json::Value& sections) {
  if (!sections.is_array())
    return fail(error_code::analysis_input_invalid, "sections array required");
  for (const json::Value& section : sections.as_array()) {
    KELBRIN_CHECK(required_input_string(section, "name"));
    KELBRIN_CHECK(rva_from_value(input_member_or_null(section, "rva")));
    KELBRIN_TRY(const std::uint32_t size, rva_from_value(input_member_or_null(section, "size")));
    const json::Value& fragments = input_member_or_null(section, "fragments");
    if (size == 0 || !input_member_or_null(section, "executable").is_bool() ||
        !fragments.is_array()) {
      return fail(error_code::analysis_input_invalid, "section size/executable/fragments required");
    }
    for (const json::Value& fragment : fragments.as_array()) {
      KELBRIN_CHECK(rva_from_value(input_member_or_null(fragment, "rva")));
      KELBRIN_CHECK(rva_from_value(input_member_or_null(fragment, "size")));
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
    return fail(error_code::rva_invalid, "integer exceeds PE RVA range");
  }
  return static_cast<std::uint32_t>(n);
}

Result<std::string> required_input_string(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  if (!v || !v->is_string())
    return fail(error_code::analysis_input_invalid, "missing " + std::string(name));
  return v->as_string();
}

Result<std::string> required_input_sha256(const json::Value& object, std::string_view name) {
  KELBRIN_TRY(std::string text, required_input_string(object, name));
  if (!is_sha256_text(text)) return fail(error_code::analysis_input_invalid, "SHA256 required");
  return text;
}

Result<BuildIdentity> build_identity_from_value(const json::Value& value) {
  auto identity = json::cli_build_identity_from_value(value);
  if (!identity) return fail(json::error_from_json(identity.error()));
  return std::move(*identity);
}

Result<void> check_analysis_input_document(const json::Value& document,
                                           const CurrentAssetValidator& catalog) {
  const json::Value& schema = input_member_or_null(document, "schema");
  if (!schema.is_string() || schema.as_string() != analysis_input_schema) {
    return fail(error_code::legacy_schema_requires_migration,
                "expected kelbrin.analysis-input.v2; run assets migrate --kind analysis-input");
  }
  KELBRIN_CHECK(catalog ? catalog(document) : schema::validate_current_asset(document));
  KELBRIN_TRY(const BuildIdentity identity,
              build_identity_from_value(input_member_or_null(document, "identity")));
  KELBRIN_CHECK(validate_build_identity(identity));
  KELBRIN_TRY(const std::string module_name, required_input_string(document, "moduleName"));
  if (module_name.empty()) return fail(error_code::module_identity_invalid, "moduleName required");
  KELBRIN_CHECK(required_input_sha256(document, "moduleSha256"));
  const json::Value& sections = input_member_or_null(document, "sections");
  KELBRIN_CHECK(check_source(input_member_or_null(document, "source"), !sections.is_null()));
  if (sections.is_null()) return {};
  return check_sections(sections);
}

SectionFlags manifest_section_flags(const json::Value& section) {
  SectionFlags flags;
  if (auto c = rva_from_value(input_member_or_null(section, "characteristics")))
    flags.characteristics = *c;
  const json::Value& executable = input_member_or_null(section, "executable");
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
