#include "legacy/capture_conversion.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/analysis_input_document.h"
#include "analysis/coverage.h"
#include "core/unsigned_integer.h"
#include "legacy/capture_paths.h"
#include "legacy/legacy_provenance.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::legacy {
namespace {

constexpr std::uint64_t rva_limit = std::uint64_t{1} << 32;  // first value past a 32-bit RVA
constexpr std::uint32_t executable_characteristic = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr std::string_view default_module_name = "Wow.exe";
constexpr std::string_view coverage_rule = "original-known-ranges-only";
constexpr std::string_view path_rule = "relative-file-paths-to-owner-absolute";

using runtime::profile::member_or_null;

bool is_false(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value != nullptr && value->is_bool() && !value->as_bool();
}

bool is_true(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

Result<std::uint32_t> legacy_u32(const json::Value& object, std::string_view key) {
  KELBRIN_TRY(std::uint64_t value, parse_unsigned(member_or_null(object, key)));
  if (value >= rva_limit) {
    return fail(error_code::rva_invalid, std::string(legacy_capture_message::rva_range));
  }
  return static_cast<std::uint32_t>(value);
}

Error range_error(std::string_view message) {
  return new_error(error_code::input_range_invalid, std::string(message));
}

Error input_error(std::string_view message) {
  return new_error(error_code::analysis_input_invalid, std::string(message));
}

// The gaps of one section as absolute ranges, in their order.
Result<std::vector<RvaRange>> section_gaps(const json::Value& gaps, std::uint32_t rva,
                                           std::uint32_t bytes) {
  std::vector<RvaRange> out;
  if (!gaps.is_array()) return out;
  for (const json::Value& gap : gaps.as_array()) {
    KELBRIN_TRY(std::uint32_t offset, legacy_u32(gap, "offset"));
    KELBRIN_TRY(std::uint32_t size, legacy_u32(gap, "size"));
    const std::uint64_t end = std::uint64_t{offset} + size;
    if (end > bytes) return fail(range_error(legacy_capture_message::gap_exceeds));
    if (size == 0) return fail(range_error(legacy_capture_message::empty_gap));
    out.push_back({rva + offset, static_cast<std::uint32_t>(rva + end)});
  }
  return out;
}

std::uint64_t total_size(const std::vector<RvaRange>& ranges) {
  std::uint64_t total = 0;
  for (const RvaRange& r : ranges) total += r.end - r.start;
  return total;
}

Result<void> check_read_consistency(const json::Value& section, bool complete, std::uint32_t bytes,
                                    std::uint64_t gap_bytes) {
  auto inconsistent = [] { return fail(input_error(legacy_capture_message::read_inconsistent)); };
  const json::Value* read_size = member(section, "readSize");
  if (read_size != nullptr && read_size->is_u64()) {
    if (read_size->as_u64() != bytes - gap_bytes) return inconsistent();
  } else if (!complete || gap_bytes != 0) {
    return inconsistent();
  }
  const json::Value* short_read = member(section, "shortRead");
  if (short_read != nullptr && short_read->is_bool()) {
    if (short_read->as_bool() != (gap_bytes > 0)) return inconsistent();
  } else if (gap_bytes != 0) {
    return inconsistent();
  }
  if (complete && gap_bytes > 0) return inconsistent();
  return {};
}

Result<json::Value> convert_section(const json::Value& section, bool complete) {
  if (is_false(section, "sealed") || is_false(section, "trusted")) {
    return fail(error_code::input_unsealed, std::string(legacy_capture_message::unsealed));
  }
  KELBRIN_TRY(std::uint32_t rva, legacy_u32(section, "rva"));
  KELBRIN_TRY(std::uint32_t bytes, legacy_u32(section, "bytes"));
  if (std::uint64_t{rva} + bytes > std::numeric_limits<std::uint32_t>::max()) {
    return fail(range_error(legacy_capture_message::section_overflow));
  }
  const json::Value& gaps = member_or_null(section, "gaps");
  if (gaps.is_null() && !complete) return fail(input_error(legacy_capture_message::gaps_required));
  KELBRIN_TRY(std::vector<RvaRange> gap_ranges, section_gaps(gaps, rva, bytes));
  const std::uint64_t gap_bytes = total_size(gap_ranges);
  if (gap_bytes != total_size(analysis::normalize_ranges(gap_ranges))) {
    return fail(range_error(legacy_capture_message::overlapping_gaps));
  }
  KELBRIN_CHECK(check_read_consistency(section, complete, bytes, gap_bytes));

  const RvaRange whole{rva, rva + bytes};
  analysis::CoverageReport uncovered = analysis::intersect_ranges({whole}, gap_ranges);
  json::Value fragments = json::Value::array();
  for (const RvaRange& known : uncovered.gaps) {
    fragments.as_array().push_back(json::make_object({{"rva", known.start},
                                                      {"size", known.end - known.start},
                                                      {"offset", known.start - rva},
                                                      {"file", member_or_null(section, "file")},
                                                      {"sha256", member_or_null(section, "sha256")}}));
  }
  std::uint32_t characteristics = 0;
  if (const json::Value* given = member(section, "characteristics")) {
    Result<std::uint64_t> parsed = parse_unsigned(*given);
    if (parsed && *parsed < rva_limit) characteristics = static_cast<std::uint32_t>(*parsed);
  }
  const std::string* protection_text = text_member(section, "protection");
  const std::string protection = protection_text != nullptr ? *protection_text : std::string();
  const bool executable = protection.find('x') != std::string::npos ||
                          (characteristics & executable_characteristic) != 0;
  return json::make_object({{"name", member_or_null(section, "name")},
                            {"rva", rva},
                            {"size", bytes},
                            {"executable", executable},
                            {"characteristics", characteristics},
                            {"protection", protection},
                            {"fragments", std::move(fragments)},
                            {"gapMetadata", gaps.is_array() ? gaps : json::Value::array()}});
}

Result<json::Value> runtime_dump_base(const json::Value& document, std::string_view input_path,
                                      std::string_view input_sha256) {
  const std::string* status = text_member(document, "status");
  if ((status != nullptr && *status == "identity_invalid") || is_true(document, "atomic")) {
    return fail(error_code::input_identity_invalid, std::string(legacy_capture_message::identity));
  }
  const json::Value* sections = member(document, "sections");
  if (sections == nullptr || !sections->is_array()) {
    return fail(input_error(legacy_capture_message::sections));
  }
  const bool complete = is_true(document, "complete");
  json::Value converted = json::Value::array();
  for (const json::Value& section : sections->as_array()) {
    KELBRIN_TRY(json::Value entry, convert_section(section, complete));
    converted.as_array().push_back(std::move(entry));
  }
  const std::string* capture_id = text_member(document, "captureId");
  json::Value process_instance = member_or_null(document, "processInstance");
  if (process_instance.is_null()) {
    process_instance = json::make_object({{"legacyManifest", input_path}});
  }
  json::Value source = json::make_object(
      {{"kind", "runtime"},
       {"captureId", capture_id != nullptr ? *capture_id : "legacy-" + std::string(input_sha256)},
       {"processInstance", std::move(process_instance)},
       {"atomic", false},
       {"moduleBase", member_or_null(document, "moduleBase")}});
  json::Value unavailable = json::Value::array();
  for (json::Value& name : collect_legacy_sections(document)) {
    unavailable.as_array().push_back(std::move(name));
  }
  return json::make_object(
      {{"identity", json::make_object({{"product", member_or_null(document, "product")},
                                       {"buildKey", member_or_null(document, "buildKey")},
                                       {"executableSha256",
                                        member_or_null(document, "executableSha256")}})},
       {"source", std::move(source)},
       {"sections", std::move(converted)},
       {"unavailableSections", std::move(unavailable)}});
}

Result<void> complete_identity_product(json::Value& base) {
  json::Value* identity = base.find("identity");
  if (identity == nullptr || identity->is_null()) {
    base.as_object().set("identity",
                         json::make_object({{"product", product_from_build_key(nullptr)}}));
    return {};
  }
  if (!identity->is_object()) {
    return fail(input_error(legacy_capture_message::identity_shape));
  }
  if (text_member(*identity, "product") != nullptr) return {};
  identity->as_object().set("product", product_from_build_key(identity->find("buildKey")));
  return {};
}

std::string module_name_of(const json::Value& base) {
  if (const std::string* name = text_member(base, "moduleName")) return *name;
  if (const json::Value* module = member(base, "module")) {
    if (const std::string* name = text_member(*module, "name")) return *name;
  }
  if (const json::Value* source = member(base, "source")) {
    if (const std::string* name = text_member(*source, "moduleName")) return *name;
  }
  return std::string(default_module_name);
}

}  // namespace

Result<json::Value> convert_legacy_capture(const json::Value& document, std::string_view input_path,
                                           std::string_view input_sha256) {
  const std::string* schema = text_member(document, "schema");
  if (schema == nullptr) {
    return fail(error_code::legacy_analysis_schema_unsupported, std::string());
  }
  if (*schema == analysis::analysis_input_schema) {
    KELBRIN_CHECK(analysis::check_analysis_input_document(document));
    return document;
  }
  json::Value base;
  if (*schema == analysis_input_v1_schema) {
    base = document;
  } else if (*schema == runtime_dump_v4_schema) {
    KELBRIN_TRY(base, runtime_dump_base(document, input_path, input_sha256));
  } else {
    return fail(error_code::legacy_analysis_schema_unsupported, *schema);
  }

  base.as_object().set("schema", analysis::analysis_input_schema);
  KELBRIN_CHECK(complete_identity_product(base));
  base.as_object().set("moduleName", module_name_of(base));
  if (base.find("moduleSha256") == nullptr) {
    base.as_object().set("moduleSha256", member_or_null(*base.find("identity"), "executableSha256"));
  }
  resolve_legacy_file_paths(base, input_path);
  json::Value record = conversion_record(*schema, document);
  record.as_object().set("originalSha256", input_sha256);
  record.as_object().set("originalPath", input_path);
  record.as_object().set("coverage", coverage_rule);
  record.as_object().set("pathTransformation", path_rule);
  base.as_object().set("metadata", json::make_object({{"conversion", std::move(record)}}));
  KELBRIN_CHECK(analysis::check_analysis_input_document(base));
  return base;
}

}  // namespace kelbrin::legacy
