// Observed coverage of a recovery group and the range forms the recovery
// report writes it in.
//
// Ranges are half-open RVA ranges. Stored coverage and the group key hold
// them as {start, end} JSON numbers (unsigned 32-bit); the exact form
// writes each bound as "0x" and lower-case hexadecimal digits; the compact
// form is a summary {rangeCount, bytes, firstRva, endRva, sha256} in which
// `bytes` is a decimal text that saturates at 2^64 - 1 and `sha256` digests
// the canonical text of the summarised value as it stands.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::recovery {

/// The ranges named `field` ("requestedDomain" or "gaps") of every step's
/// `coverage`, sorted and merged; unreadable ranges are skipped.
std::vector<RvaRange> collect_step_coverage_ranges(const std::vector<const json::Value*>& steps,
                                                   std::string_view field);

/// {rangeCount, bytes, firstRva, endRva, sha256} of a list of ranges whose
/// bounds are numbers or exact texts; never fails.
json::Value range_statistics(const json::Value& ranges);

/// One {start, end} of hexadecimal texts per element (null for a bound that
/// does not read); [] when `ranges` is not an array.
json::Value exact_ranges(const json::Value& ranges);

/// Whether a source-verification step shows coverage that is not complete.
bool is_incomplete_coverage_step(const json::Value& step);

/// The one observed coverage record of a method's source-verification steps
/// (`steps` is the stored array), or nothing when no step qualifies.
std::optional<json::Value> observed_coverage(const json::Value& steps);

/// The compact form of an observed coverage record.
json::Value compact_coverage(const json::Value& observed);
/// The exact form of an observed coverage record.
json::Value exact_coverage(const json::Value& observed);

}  // namespace kelbrin::recovery
