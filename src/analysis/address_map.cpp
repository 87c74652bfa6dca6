#include "analysis/address_map.h"

#include <algorithm>
#include <limits>

#include "analysis/address_conversion.h"
#include "analysis/input_integrity.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/record_union.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

bool is_exact_disk_pe(const AnalysisImage& disk) {
  return all_sources_disk(disk.sources) && disk.section_table_complete && disk.size_of_image &&
         disk.image_base;
}

Result<std::uint32_t> rva_of(const AnalysisImage& disk, const AnalysisImage* runtime_view,
                             std::string_view from, std::uint64_t value) {
  if (from == "rva") {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return fail(error_code::rva_invalid, "value exceeds u32 RVA");
    }
    return static_cast<std::uint32_t>(value);
  }
  if (from == "disk-va") return disk_va_to_rva(disk.image_base, value);
  if (from == "runtime-va") {
    if (!runtime_view) {
      return fail(error_code::runtime_input_required,
                  "runtime-va needs a captured runtime manifest");
    }
    return disk_va_to_rva(runtime_view->image_base, value);
  }
  if (from == "file-offset") return file_offset_to_rva(disk, value);
  return fail(error_code::address_space_invalid, "from must be rva/file-offset/disk-va/runtime-va");
}

bool closure_less(const InputFileIdentity& a, const InputFileIdentity& b) {
  if (const int c = a.file.compare(b.file); c != 0) return c < 0;
  return a.sha256 < b.sha256;
}

}  // namespace

Result<AddressMap> build_address_map(InputFileSystem& files, const AnalysisImage& disk,
                                     const AnalysisImage* runtime, std::string_view from,
                                     std::uint64_t value, std::uint32_t size,
                                     const LoadRule& rule) {
  if (size == 0 || size > max_address_map_window_bytes) {
    return fail(error_code::address_map_limit, "window size must be 1..1 MiB");
  }
  if (!is_exact_disk_pe(disk)) {
    return fail(
        error_code::address_map_disk_pe_required,
        "coordinate mapping requires the exact original disk PE, not runtime or locally declared "
        "fragments");
  }
  VerifiedDigests verified;
  KELBRIN_CHECK(recheck_input_hashes(files, disk, &verified));

  AddressMap map;
  std::optional<AnalysisImage> view;
  std::optional<std::uint64_t> module_base;
  if (!runtime) {
    if (std::holds_alternative<Dir64Rule>(rule)) {
      return fail(error_code::runtime_base_required,
                  "DIR64 needs the runtime manifest's captured moduleBase");
    }
  } else {
    KELBRIN_CHECK(recheck_input_hashes(files, *runtime, &verified));
    if (runtime->identity != disk.identity || runtime->module_identity != disk.module_identity) {
      return fail(error_code::input_identity_mismatch,
                  "disk/runtime must have identical build and exact module identity");
    }
    if (runtime->sources.empty() || !all_sources_runtime(runtime->sources)) {
      return fail(error_code::input_address_space, "runtime input must be a captured runtime view");
    }
    module_base = runtime->image_base;
    for (const AnalysisSource& source : runtime->sources) {
      bool accepted = !source.module_base && !module_base;
      if (source.module_base) {
        KELBRIN_TRY(const std::uint64_t parsed, parse_module_base(*source.module_base));
        accepted = module_base && *module_base == parsed;
      }
      if (!accepted) {
        return fail(error_code::runtime_base_inconsistent,
                    "runtime source moduleBase values disagree with the captured image base");
      }
      map.runtime_base_source.captures.push_back(
          {source.capture_id, source.process_instance,
           source.module_base ? std::optional<std::string>(json::hex_address(*module_base))
                              : std::nullopt});
    }
    view = *runtime;
    KELBRIN_CHECK(verify_runtime_domain_against_pe(*view, disk));
    // The view holds copies of bytes verified above (with whatever digests
    // they carry) and fresh placeholders; the comparison's own recheck need
    // not digest them again.
    for (const AnalysisSection& section : view->sections) verified.mark_section_verified(section);
    if (const auto* dir64 = std::get_if<Dir64Rule>(&rule)) {
      if (!module_base) {
        return fail(error_code::runtime_base_required,
                    "DIR64 needs the runtime manifest's captured moduleBase");
      }
      if (dir64->runtime_base != *module_base) {
        return fail(error_code::load_rule_base_mismatch,
                    "DIR64 runtimeBase must equal the runtime manifest moduleBase");
      }
    }
  }

  KELBRIN_TRY(const std::uint32_t rva, rva_of(disk, view ? &*view : nullptr, from, value));
  const std::uint64_t window_end = std::uint64_t{rva} + size;
  if (window_end > std::numeric_limits<std::uint32_t>::max()) {
    return fail(error_code::address_overflow, "RVA window overflows u32");
  }
  if (window_end > *disk.size_of_image) {
    return fail(error_with_details(new_error(error_code::address_map_outside_module,
                                             "the requested window exceeds PE SizeOfImage"),
                                   json::make_object({{"rva", json::hex_address(rva)},
                                                      {"size", size},
                                                      {"imageSize", *disk.size_of_image}})));
  }
  const RvaRange window{rva, static_cast<std::uint32_t>(window_end)};

  map.point.rva = rva;
  if (auto offset = rva_to_file_offset(disk, rva)) {
    map.point.file_offset = json::hex_address(*offset);
  } else {
    map.point.file_offset_reason = std::move(offset).error();
  }
  KELBRIN_TRY(const std::uint64_t disk_va, rva_to_disk_va(disk.image_base, rva));
  map.point.disk_va = json::hex_address(disk_va);
  if (module_base) {
    KELBRIN_TRY(std::string runtime_va, runtime_va_text(rva, *module_base));
    map.point.runtime_va = std::move(runtime_va);
    map.runtime_base_source.module_base = json::hex_address(*module_base);
  } else if (!runtime) {
    map.runtime_base_source.reason =
        new_error(error_code::runtime_input_missing, "no runtime manifest supplied");
  } else {
    map.runtime_base_source.reason = new_error(
        error_code::image_base_missing,
        "runtime manifest has no captured moduleBase; RVA byte comparison remains available");
  }

  if (view) {
    auto compared = corroborate_windows(files, disk, *view, {window}, rule, &verified);
    if (!compared && compared.error().code == error_code::relocation_window_partial) {
      map.comparison_issue = std::move(compared).error();
      compared = corroborate_windows(files, disk, *view, {window}, ExactRule{}, &verified);
    }
    if (!compared) return fail(std::move(compared).error());
    map.corroboration = std::move(*compared);
  }

  map.input_closure = disk.input_closure;
  if (view)
    map.input_closure.insert(map.input_closure.end(), view->input_closure.begin(),
                             view->input_closure.end());
  std::ranges::sort(map.input_closure, closure_less);
  const auto repeated = std::ranges::unique(map.input_closure);
  map.input_closure.erase(repeated.begin(), repeated.end());

  map.disk_coverage = input_coverage(disk, {window});
  if (view) {
    map.runtime_coverage = input_coverage(*view, {window});
    map.runtime_sources = view->sources;
  }
  map.identity = disk.identity;
  map.module_identity = disk.module_identity;
  map.from = std::string(from);
  map.input_value = json::hex_address(value);
  map.range = window;
  map.requested_rule = rule;
  return map;
}

namespace json_records {

const json::Record<MapPoint>& map_point_record() {
  using namespace json;
  static const auto r = record<MapPoint>(
      "MapPoint", unknown_keys::skip, field("rva", &MapPoint::rva, codec::u32),
      field("fileOffset", &MapPoint::file_offset, codec::optional(codec::text)),
      field("fileOffsetReason", &MapPoint::file_offset_reason, codec::optional(error_record())),
      field("diskVa", &MapPoint::disk_va, codec::text),
      field("runtimeVa", &MapPoint::runtime_va, codec::optional(codec::text)));
  return r;
}

const json::Record<BaseCapture>& base_capture_record() {
  using namespace json;
  static const auto r = record<BaseCapture>(
      "BaseCapture", unknown_keys::skip,
      field("captureId", &BaseCapture::capture_id, codec::optional(codec::text)),
      field("processInstance", &BaseCapture::process_instance, codec::any_value),
      field("moduleBase", &BaseCapture::module_base, codec::optional(codec::text)));
  return r;
}

const json::Record<RuntimeBaseSource>& runtime_base_source_record() {
  using namespace json;
  static const auto r = record<RuntimeBaseSource>(
      "RuntimeBaseSource", unknown_keys::skip,
      field("field", &RuntimeBaseSource::field, codec::text),
      field("moduleBase", &RuntimeBaseSource::module_base, codec::optional(codec::text)),
      field("captures", &RuntimeBaseSource::captures, codec::list(base_capture_record())),
      field("reason", &RuntimeBaseSource::reason, codec::optional(error_record())));
  return r;
}

const json::Record<AddressMap>& address_map_record() {
  using namespace json;
  static const auto r = record<AddressMap>(
      "AddressMap", unknown_keys::skip, field("schema", &AddressMap::schema, codec::text),
      field("identity", &AddressMap::identity, build_identity_record()),
      field("moduleIdentity", &AddressMap::module_identity, module_name_sha_record()),
      field("from", &AddressMap::from, codec::text),
      field("inputValue", &AddressMap::input_value, codec::text),
      field("point", &AddressMap::point, map_point_record()),
      field("range", &AddressMap::range, rva_range_record()),
      field("diskCoverage", &AddressMap::disk_coverage, coverage_report_record()),
      field("runtimeCoverage", &AddressMap::runtime_coverage,
            codec::optional(coverage_report_record())),
      field("runtimeSources", &AddressMap::runtime_sources, codec::list(analysis_source_record())),
      field("runtimeBaseSource", &AddressMap::runtime_base_source, runtime_base_source_record()),
      field("requestedRule", &AddressMap::requested_rule, load_rule_union()),
      field("comparisonIssue", &AddressMap::comparison_issue, codec::optional(error_record())),
      field("corroboration", &AddressMap::corroboration, codec::optional(corroboration_record())),
      field("inputClosure", &AddressMap::input_closure, codec::list(input_file_identity_record())),
      field("semanticProof", &AddressMap::semantic_proof, codec::boolean));
  return r;
}

}  // namespace json_records

json::Value input_closure_to_value(const std::vector<InputFileIdentity>& closure) {
  return json::write(json::codec::list(json::input_file_identity_record()), closure);
}

Result<json::Value> address_map_to_value(const AddressMap& map) {
  auto value = json::write_checked(json_records::address_map_record(), map);
  if (!value) return fail(json::error_from_json(value.error()));
  return std::move(*value);
}

}  // namespace kelbrin::analysis
