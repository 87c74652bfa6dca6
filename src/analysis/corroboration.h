// Do the bytes of the exact disk PE agree with the bytes captured from the
// running module, window by window, under a stated load rule?
//
// `exact` compares stored bytes; `dir64` first rebases every DIR64 slot of
// the disk image that lies in a compared span by runtimeBase - ImageBase,
// as the Windows loader would. Only byte equality of spans is proved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

inline constexpr std::string_view corroboration_schema = "kelbrin.corroboration.v2";

/// Most windows of one comparison (the caller-visible bound).
inline constexpr std::size_t max_corroboration_windows = 100000;
/// Longest single window, in bytes (1 MiB).
inline constexpr std::uint32_t max_corroboration_window_bytes = 1024 * 1024;
/// Total bytes compared by one operation over all windows (64 MiB): each
/// compared byte is written twice as two hex digits, so this bounds the
/// document at about 256 MiB instead of the 200 GB that the window limits
/// alone would allow.
inline constexpr std::uint64_t max_corroboration_compared_bytes = 64ull * 1024 * 1024;
/// Total differing runs listed by one operation over all windows: each is
/// one range object in the document; one entry per run, never per byte.
inline constexpr std::uint64_t max_corroboration_difference_runs = 100000;
static_assert(max_corroboration_compared_bytes >= max_corroboration_window_bytes);

namespace error_code {
inline constexpr std::string_view corroboration_limit = "CORROBORATION_LIMIT";
inline constexpr std::string_view corroboration_budget = "CORROBORATION_BUDGET";
inline constexpr std::string_view input_address_space = "INPUT_ADDRESS_SPACE";
inline constexpr std::string_view relocation_window_partial = "RELOCATION_WINDOW_PARTIAL";
}  // namespace error_code

/// Disk bytes compared as stored.
struct ExactRule {
  friend bool operator==(const ExactRule&, const ExactRule&) = default;
};
/// DIR64 slots rebased from the PE ImageBase to `runtime_base` first.
struct Dir64Rule {
  std::uint64_t runtime_base = 0;
  friend bool operator==(const Dir64Rule&, const Dir64Rule&) = default;
};
/// How disk bytes relate to runtime bytes (catalog `analysis_load_rule`).
using LoadRule = std::variant<ExactRule, Dir64Rule>;

struct ComparisonWindow {
  RvaRange range;
  std::vector<RvaRange> compared;
  std::vector<RvaRange> gaps;
  std::vector<json::Value> gap_details;
  std::vector<RvaRange> differences;
  std::vector<std::string> transformations;
  std::string disk_bytes;     // lower-case hex, as stored on disk
  std::string runtime_bytes;  // lower-case hex
  bool equal = false;
};

struct Corroboration {
  std::string schema{corroboration_schema};
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::vector<AnalysisSource> disk_sources;
  std::vector<AnalysisSource> runtime_sources;
  LoadRule rule;
  std::vector<ComparisonWindow> windows;
  std::uint64_t independent_sources = 1;
};

/// Compares the windows in order; the first failure ends the operation and
/// no partial record is returned. `verified` shares file digests with the
/// caller's own rechecks of the same operation.
Result<Corroboration> corroborate_windows(InputFileSystem& files, const AnalysisImage& disk,
                                          const AnalysisImage& runtime,
                                          const std::vector<RvaRange>& windows,
                                          const LoadRule& rule,
                                          VerifiedDigests* verified = nullptr);

/// The gap-detail entry {"gap", "section", "sectionRva"} for one gap-metadata
/// entry of a runtime section, when the entry falls in the window.
std::optional<json::Value> gap_details_in_window(const AnalysisSection& section,
                                                 const RvaRange& window, const json::Value& entry);
/// Every selected entry of the sections overlapping the window, in order.
std::vector<json::Value> collect_gap_details_in_window(const std::vector<AnalysisSection>& sections,
                                                       const RvaRange& window);

namespace json_records {
/// {"kind": "exact"} or {"kind": "dir64", "runtimeBase": integer}.
const json::TaggedUnion<LoadRule>& load_rule_union();
const json::Record<ComparisonWindow>& comparison_window_record();
/// The "kelbrin.corroboration.v2" document.
const json::Record<Corroboration>& corroboration_record();
}  // namespace json_records

json::Value load_rule_to_value(const LoadRule& rule);
json::Value comparison_window_to_value(const ComparisonWindow& window);
/// The "kelbrin.corroboration.v2" document.
json::Value corroboration_to_value(const Corroboration& record);

}  // namespace kelbrin::analysis
