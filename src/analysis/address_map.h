// One module coordinate in all four address spaces, with the evidence for
// each, and the corroboration of the window that starts there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/corroboration.h"
#include "analysis/coverage.h"
#include "analysis/input_file_system.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

inline constexpr std::string_view address_map_schema = "kelbrin.address-map.v2";
/// The document field the runtime base is read from.
inline constexpr std::string_view runtime_base_field = "analysis-input.v2.source.moduleBase";
/// Longest mapped window, in bytes (1 MiB); `analyze map` passes 128 by default.
inline constexpr std::uint32_t max_address_map_window_bytes = 1024 * 1024;
inline constexpr std::uint32_t default_address_map_window_bytes = 128;

namespace error_code {
inline constexpr std::string_view address_map_limit = "ADDRESS_MAP_LIMIT";
inline constexpr std::string_view address_map_disk_pe_required = "ADDRESS_MAP_DISK_PE_REQUIRED";
inline constexpr std::string_view runtime_base_required = "RUNTIME_BASE_REQUIRED";
inline constexpr std::string_view runtime_base_inconsistent = "RUNTIME_BASE_INCONSISTENT";
inline constexpr std::string_view load_rule_base_mismatch = "LOAD_RULE_BASE_MISMATCH";
inline constexpr std::string_view runtime_input_required = "RUNTIME_INPUT_REQUIRED";
inline constexpr std::string_view runtime_input_missing = "RUNTIME_INPUT_MISSING";
inline constexpr std::string_view address_space_invalid = "ADDRESS_SPACE_INVALID";
inline constexpr std::string_view address_map_outside_module = "ADDRESS_MAP_OUTSIDE_MODULE";
}  // namespace error_code

struct MapPoint {
  std::uint32_t rva = 0;
  std::optional<std::string> file_offset;
  std::optional<Error> file_offset_reason;
  std::string disk_va;
  std::optional<std::string> runtime_va;
};

struct BaseCapture {
  std::optional<std::string> capture_id;
  json::Value process_instance;
  std::optional<std::string> module_base;
};

struct RuntimeBaseSource {
  std::string field{runtime_base_field};
  std::optional<std::string> module_base;
  std::vector<BaseCapture> captures;
  std::optional<Error> reason;
};

struct AddressMap {
  std::string schema{address_map_schema};
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::string from;
  std::string input_value;
  MapPoint point;
  RvaRange range;
  CoverageReport disk_coverage;
  std::optional<CoverageReport> runtime_coverage;
  std::vector<AnalysisSource> runtime_sources;
  RuntimeBaseSource runtime_base_source;
  LoadRule requested_rule;
  std::optional<Error> comparison_issue;
  std::optional<Corroboration> corroboration;
  std::vector<InputFileIdentity> input_closure;
  bool semantic_proof = false;
};

/// Maps `value` given in the `from` space ("rva", "disk-va", "runtime-va",
/// "file-offset") and corroborates the window [rva, rva + size). Neither
/// input is changed.
Result<AddressMap> build_address_map(InputFileSystem& files, const AnalysisImage& disk,
                                     const AnalysisImage* runtime, std::string_view from,
                                     std::uint64_t value, std::uint32_t size, const LoadRule& rule);

namespace json_records {
const json::Record<MapPoint>& map_point_record();
const json::Record<BaseCapture>& base_capture_record();
const json::Record<RuntimeBaseSource>& runtime_base_source_record();
/// The "kelbrin.address-map.v2" document.
const json::Record<AddressMap>& address_map_record();
}  // namespace json_records

/// The "kelbrin.address-map.v2" document; JSON_INVALID "path contains
/// invalid UTF-8 characters" for an input-closure path without a UTF-8 form.
Result<json::Value> address_map_to_value(const AddressMap& map);
/// {"file", "sha256"} objects in order.
json::Value input_closure_to_value(const std::vector<InputFileIdentity>& closure);

}  // namespace kelbrin::analysis
