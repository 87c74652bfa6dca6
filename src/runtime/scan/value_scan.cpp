/*
 * Narrows a list of memory slots round by round, passing the state between rounds as a document.
 * The first round turns an aligned region search into candidates with their bytes, and into gaps
 * where the range could not be read. A refinement validates the earlier document, re-reads each
 * candidate, applies one comparison and carries the new bytes forward. Candidates and gaps stay in
 * ascending address order and never share a byte; validation enforces this, and the single-pass
 * sweeps over both lists depend on it. The request functions at the end translate between JSON and
 * these rounds.
 */
#include "runtime/scan/value_scan.h"

#include <algorithm>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/scan/region_search.h"
#include "runtime/scan/request_values.h"
#include "runtime/scan/scan_errors.h"
#include "runtime/scan/scan_scalar.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::scan {
namespace {

/// The catalog kind value scan documents are validated against.
constexpr std::string_view value_scan_kind = "value-scan";

Error state_error() {
  return new_error(error_code::scan_state_invalid, std::string(message::candidate_scope));
}

Result<std::uint64_t> address_of(std::string_view text) {
  return parse_unsigned(json::Value(std::string(text)));
}

// Both ranges are half-open, so neighbours that only touch, such as [0, 4) and [4, 8), do not
// overlap.
bool overlaps(std::uint64_t a_start, std::uint64_t a_end, std::uint64_t b_start,
              std::uint64_t b_end) {
  return a_start < b_end && b_start < a_end;
}

/// Sorted by start (stable), overlapping entries merged into the first.
std::vector<Coverage> merge_gaps(std::vector<Coverage> gaps) {
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const Coverage& a, const Coverage& b) { return a.start < b.start; });
  std::vector<Coverage> merged;
  merged.reserve(gaps.size());
  for (Coverage& gap : gaps) {
    // Ranges that merely touch stay separate: [0, 8), [4, 12), [12, 16) become [0, 12) and [12,
    // 16). A merged gap keeps the error of its earliest member.
    if (!merged.empty() && gap.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, gap.end);
      continue;
    }
    merged.push_back(std::move(gap));
  }
  return merged;
}

// Changed, unchanged and equal compare raw bytes, while increased and decreased compare values of
// the type. A float going from 0.0 to -0.0 has therefore changed, yet has neither increased nor
// decreased. A comparison error, such as a NaN in a float slot, is passed up and ends the round.
Result<bool> keeps(const Refinement& refinement, std::string_view now, std::string_view before,
                   std::string_view type, std::optional<std::string>& equal_bytes) {
  switch (refinement.kind) {
    case RefineKind::changed: return now != before;
    case RefineKind::unchanged: return now == before;
    case RefineKind::increased: {
      KELBRIN_TRY(std::strong_ordering order, compare_scan_values(now, before, type));
      return order == std::strong_ordering::greater;
    }
    case RefineKind::decreased: {
      KELBRIN_TRY(std::strong_ordering order, compare_scan_values(now, before, type));
      return order == std::strong_ordering::less;
    }
    case RefineKind::equal: {
      // The wanted value is encoded once, for the first candidate that gets here, and the caller's
      // `equal_bytes` holds it for the rest of the round.
      if (!equal_bytes) {
        KELBRIN_TRY(equal_bytes, parse_scan_value(refinement.value, type));
      }
      return now == *equal_bytes;
    }
  }
  return false;
}

}  // namespace

Result<ValueScan> start_value_scan(ScanSource& source, std::uint64_t start, std::uint64_t end,
                                   std::string_view type, std::uint64_t max_results) {
  const std::optional<std::size_t> width = scan_type_width(type);
  if (!width) return fail(error_code::type_invalid, std::string(message::unknown_scalar));
  KELBRIN_TRY(ProcessIdentity identity, source.observe_identity());
  FindRequest find;
  // One token per byte of the type, none of them tied to a value, so the search reports every
  // readable aligned slot whatever it holds.
  find.pattern.assign(*width, PatternToken{false, 0});
  find.start = start;
  find.end = end;
  find.alignment = *width;
  // The document holds at most max_value_candidates; a larger limit stops
  // there and reports the stop (truncated, nextAddress) like any limit.
  find.maxResults = std::min(max_results, max_value_candidates);
  find.chunkSize = value_scan_chunk_size;
  KELBRIN_TRY(FindResult found, search_region_pattern(source, find));

  ValueScan scan;
  scan.schema = std::string(value_scan_schema);
  scan.process = std::move(identity);
  scan.type = std::string(type);
  scan.alignment = *width;
  scan.start = json::hex_address(start);
  scan.end = json::hex_address(end);
  scan.round = 0;
  scan.values.reserve(found.matches.size());
  for (std::string& address : found.matches) {
    // The lookup has to come before the next line, which moves `address` away.
    std::string data = found.matchedData[address];
    scan.values.push_back(ValueCandidate{std::move(address), std::move(data)});
  }
  for (Coverage& c : found.coverage) {
    // Only the incomplete stretches become gaps; validation refuses a gap marked complete.
    if (!c.complete) scan.gaps.push_back(std::move(c));
  }
  scan.nextAddress = json::hex_address(found.nextAddress);
  scan.truncated = found.truncated;
  return scan;
}

Result<ValueScan> refine_value_scan(ScanSource& source, const ValueScan& previous,
                                    const Refinement& refinement) {
  const std::optional<std::size_t> width = scan_type_width(previous.type);
  if (!width) return fail(error_code::type_invalid, std::string(message::unknown_scalar));
  // Everything below relies on this check: addresses parse, candidates ascend, and each one's
  // stored bytes have the type's width.
  KELBRIN_CHECK(validate_value_scan(previous));
  if (previous.round >= max_value_scan_round) {
    return fail(error_code::scan_round_limit, std::string(message::scan_round_limit));
  }
  // The identity is compared before the first read and again after the last one, so bytes from a
  // process that was replaced midway are not returned as a round.
  KELBRIN_TRY(ProcessIdentity observed, source.observe_identity());
  if (observed != previous.process) {
    return fail(error_code::scan_process_changed, std::string(message::scan_other_process));
  }
  // Copying keeps the scope, type, alignment and earlier gaps; only the round number and the
  // candidates start afresh.
  ValueScan next = previous;
  next.round = previous.round + 1;
  next.values.clear();
  std::vector<Coverage> new_gaps;
  std::optional<std::string> equal_bytes;
  for (const ValueCandidate& candidate : previous.values) {
    KELBRIN_CHECK(source.tick_iteration());
    KELBRIN_TRY(std::uint64_t address, address_of(candidate.address));
    KELBRIN_TRY(ReadResult read, source.read(address, *width));
    if (!read.complete) {
      // The gap spans the whole slot even if some of its bytes were read. A read the session
      // refuses is different: it fails the round just above.
      new_gaps.push_back(Coverage{address, address + *width, false, std::move(read.error)});
      continue;
    }
    KELBRIN_TRY(std::string now, decode_read_payload(read));
    KELBRIN_TRY(std::string before, hex_decode(candidate.dataHex));
    KELBRIN_TRY(bool kept, keeps(refinement, now, before, previous.type, equal_bytes));
    // The bytes just read replace the old ones, so the next round compares against this round and
    // not against the first.
    if (kept) next.values.push_back(ValueCandidate{json::hex_address(address), read.dataHex});
  }
  if (!new_gaps.empty()) {
    new_gaps = merge_gaps(std::move(new_gaps));
    // A kept slot that shares bytes with a slot found unreadable in this
    // round would make the document refuse itself; it goes too.
    std::vector<ValueCandidate> kept;
    kept.reserve(next.values.size());
    // Candidates and gaps both ascend, so one cursor serves the whole pass: a gap ending at or
    // before this slot cannot touch a later one. With width 4 and alignment 2, an unreadable slot
    // at 0x102 gives the gap [0x102, 0x106), which also removes the slot at 0x100.
    std::size_t g = 0;
    for (ValueCandidate& candidate : next.values) {
      const std::uint64_t a = *address_of(candidate.address);
      while (g < new_gaps.size() && new_gaps[g].end <= a) ++g;
      if (g < new_gaps.size() && overlaps(a, a + *width, new_gaps[g].start, new_gaps[g].end))
        continue;
      kept.push_back(std::move(candidate));
    }
    next.values = std::move(kept);
    for (Coverage& gap : new_gaps) next.gaps.push_back(std::move(gap));
    // New gaps may lie before or between the earlier ones, and validation expects a single
    // ascending list.
    next.gaps = merge_gaps(std::move(next.gaps));
  }
  KELBRIN_TRY(ProcessIdentity after, source.observe_identity());
  if (after != next.process) {
    return fail(error_code::scan_process_changed, std::string(message::scan_process_changed));
  }
  return next;
}

Result<void> validate_value_scan(const ValueScan& scan) {
  KELBRIN_CHECK(schema::validate_document(runtime_value_scan_to_json(scan), value_scan_kind));
  const std::optional<std::size_t> width = scan_type_width(scan.type);
  if (!width) return fail(error_code::type_invalid, std::string(message::unknown_scan_scalar));
  KELBRIN_TRY(std::uint64_t start, address_of(scan.start));
  KELBRIN_TRY(std::uint64_t end, address_of(scan.end));
  KELBRIN_TRY(std::uint64_t next, address_of(scan.nextAddress));
  // `next` may equal `end`, which is how a scan that covered its whole range reads.
  if (!(start < end && start <= next && next <= end)) {
    return fail(error_code::scan_scope, std::string(message::scan_scope));
  }
  std::vector<std::uint64_t> addresses;
  addresses.reserve(scan.values.size());
  for (const ValueCandidate& candidate : scan.values) {
    KELBRIN_TRY(std::uint64_t a, address_of(candidate.address));
    // Testing `a <= end` first keeps `end - a` from wrapping. With `end` 0x100A and width 4, a
    // slot at 0x1004 leaves 6 bytes and fits, while 0x1008 leaves 2 and is refused. The strict
    // order also rules out duplicate addresses.
    const bool in_scope = a >= start && a <= end && end - a >= *width &&
                          (a - start) % scan.alignment == 0 &&
                          (addresses.empty() || a > addresses.back());
    if (!in_scope) return fail(state_error());
    KELBRIN_TRY(std::string bytes, hex_bytes_from_json(json::Value(candidate.dataHex)));
    if (bytes.size() != *width) return fail(state_error());
    addresses.push_back(a);
  }
  // Each gap must begin at or after the end of the one before it, so gaps may touch but not
  // overlap or run backwards.
  std::uint64_t floor = start;
  for (const Coverage& gap : scan.gaps) {
    if (gap.complete || gap.start < floor || gap.start >= gap.end || gap.end > end) {
      return fail(error_code::scan_gap_invalid, std::string(message::gap_scope));
    }
    floor = gap.end;
  }
  // The same forward sweep as in `refine_value_scan`, valid because both lists have just been
  // shown to ascend.
  std::size_t g = 0;
  for (std::uint64_t a : addresses) {
    while (g < scan.gaps.size() && scan.gaps[g].end <= a) ++g;
    if (g < scan.gaps.size() && overlaps(a, a + *width, scan.gaps[g].start, scan.gaps[g].end)) {
      return fail(error_code::scan_state_invalid, std::string(message::candidate_in_gap));
    }
  }
  return {};
}

Result<void> check_value_scan_document(const json::Value& document) {
  json::ReadResult<ValueScan> scan = value_scan_from_json(document);
  if (!scan) return fail(json::error_from_json(scan.error()));
  return validate_value_scan(*scan);
}

Result<Refinement> refinement_from_request(const json::Value& request) {
  static constexpr std::pair<std::string_view, RefineKind> names[] = {
      {"changed", RefineKind::changed},
      {"unchanged", RefineKind::unchanged},
      {"increased", RefineKind::increased},
      {"decreased", RefineKind::decreased},
      {"equal", RefineKind::equal}};
  const json::Value& comparison = member_or_null(request, "comparison");
  if (!comparison.is_string()) return Refinement{};
  for (const auto& [name, kind] : names) {
    if (comparison.as_string() == name) {
      Refinement r{kind, {}};
      // The operand is carried unparsed, since the scan type needed to encode it is known only to
      // `keeps`.
      if (kind == RefineKind::equal) r.value = member_or_null(request, "value");
      return r;
    }
  }
  return fail(error_code::comparison_invalid, std::string(message::unknown_comparison));
}

Result<json::Value> run_scan_values_operation(ScanSource& source, const json::Value& request) {
  KELBRIN_TRY(std::uint64_t start, parse_unsigned(member_or_null(request, "start")));
  KELBRIN_TRY(std::uint64_t end, parse_unsigned(member_or_null(request, "end")));
  const json::Value& type = member_or_null(request, "type");
  // A missing or non-text type means u32; a text that names no type is passed on and refused by
  // `start_value_scan`.
  const std::string type_name = type.is_string() ? type.as_string() : std::string("u32");
  const std::uint64_t max_results = count_or(request, "maxResults", default_value_scan_results);
  KELBRIN_TRY(ValueScan scan, start_value_scan(source, start, end, type_name, max_results));
  return value_scan_into_json(std::move(scan));
}

Result<json::Value> run_refine_values_operation(ScanSource& source, const json::Value& request) {
  // The earlier document is read before the comparison, so when both are bad the caller sees the
  // document's error.
  json::ReadResult<ValueScan> previous = value_scan_from_json(member_or_null(request, "previous"));
  if (!previous) return fail(json::error_from_json(previous.error()));
  KELBRIN_TRY(Refinement refinement, refinement_from_request(request));
  KELBRIN_TRY(ValueScan next, refine_value_scan(source, *previous, refinement));
  return value_scan_into_json(std::move(next));
}

}  // namespace kelbrin::runtime::scan
