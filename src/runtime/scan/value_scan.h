// Value scans: find the slots of an unknown value by elimination. The first
// round records every aligned slot of a scalar type in a range with its
// bytes; each refinement re-reads the surviving slots and keeps those that
// changed, stayed, grew, shrank or now equal a given value. Each round is a
// "kelbrin.value-scan.v2" document (value_scan_document.h).
//
// A refinement never hands back a document its own validation refuses:
// a document already at the last round is refused before anything is read,
// the gaps of dropped slots are sorted and overlapping ones merged, and a
// kept slot that shares bytes with a gap of this round is dropped too.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/scan/scan_source.h"
#include "runtime/value_scan_document.h"

namespace kelbrin::runtime::scan {

/// Rounds a value scan document may count (the catalog's maximum).
inline constexpr std::uint64_t max_value_scan_round = 1000000;
/// Candidates one document holds at most (the catalog's maximum).
inline constexpr std::uint64_t max_value_candidates = 1000000;
/// Bytes of one chunk read of a first round.
inline constexpr std::uint64_t value_scan_chunk_size = 65536;
/// Candidates of a "scanValues" request without a usable `maxResults`.
inline constexpr std::uint64_t default_value_scan_results = 1024;

enum class RefineKind { changed, unchanged, increased, decreased, equal };

struct Refinement {
  RefineKind kind = RefineKind::changed;
  json::Value value;  // "equal" only
};

/// The first round over [start, end): every slot of `type` aligned to its
/// width from `start`, at most `max_results` of them.
Result<ValueScan> start_value_scan(ScanSource& source, std::uint64_t start, std::uint64_t end,
                                   std::string_view type, std::uint64_t max_results);

/// The next round of `previous`.
Result<ValueScan> refine_value_scan(ScanSource& source, const ValueScan& previous,
                                    const Refinement& refinement);

/// The catalog check and the rules between the members.
Result<void> validate_value_scan(const ValueScan& scan);

/// A value scan document read from JSON (JSON_INVALID with the reader's
/// reason), then validated.
Result<void> check_value_scan_document(const json::Value& document);

/// The comparison named by a "refineValues" request ("changed" when absent
/// or not text); COMPARISON_INVALID for another text.
Result<Refinement> refinement_from_request(const json::Value& request);

/// The "scanValues" and "refineValues" operations.
Result<json::Value> run_scan_values_operation(ScanSource& source, const json::Value& request);
Result<json::Value> run_refine_values_operation(ScanSource& source, const json::Value& request);

}  // namespace kelbrin::runtime::scan
