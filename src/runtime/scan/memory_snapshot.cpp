#include "runtime/scan/memory_snapshot.h"

#include <algorithm>
#include <optional>
#include <span>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/operation_results.h"
#include "runtime/scan/request_values.h"
#include "runtime/scan/scan_errors.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::scan {
namespace {

/// The catalog kind snapshot documents are validated against.
constexpr std::string_view memory_snapshot_kind = "memory-snapshot";

Result<std::uint64_t> address_of(std::string_view text) {
  return parse_unsigned(json::Value(std::string(text)));
}

Error scope_error(std::string_view text) {
  return new_error(error_code::snapshot_scope, std::string(text));
}
Error coverage_error(std::string_view text) {
  return new_error(error_code::snapshot_coverage, std::string(text));
}

std::uint64_t retained_bytes(const Snapshot& snapshot) {
  std::uint64_t total = 0;
  for (const ReadResult& read : snapshot.reads) total += read.bytesRead;
  return total;
}

Result<void> check_difference_limit(std::uint64_t max_runs) {
  if (max_runs == 0 || max_runs > max_difference_runs) {
    return fail(error_code::difference_limit, std::string(message::difference_limit));
  }
  return {};
}

/// Bytes of each side decoded and compared at once where the digits differ.
constexpr std::size_t decode_window_bytes = 64;

/// The payload digits of a snapshot's reads in address order. The snapshot
/// passed the rules and its reads hold every byte of the range, so their
/// payloads, one after another, are the range.
class DigitCursor {
 public:
  explicit DigitCursor(std::span<const std::string_view> payloads) : payloads_(payloads) {}

  /// The digits left in the current payload (empty at the end).
  std::string_view current() {
    while (index_ < payloads_.size() && offset_ == payloads_[index_].size()) {
      ++index_;
      offset_ = 0;
    }
    return index_ < payloads_.size() ? payloads_[index_].substr(offset_) : std::string_view();
  }
  void consume(std::size_t digits) { offset_ += digits; }

 private:
  std::span<const std::string_view> payloads_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;  // digits of payloads_[index_] already taken
};

std::vector<std::string_view> own_payloads(const Snapshot& snapshot) {
  std::vector<std::string_view> payloads;
  payloads.reserve(snapshot.reads.size());
  for (const ReadResult& read : snapshot.reads) payloads.emplace_back(read.dataHex);
  return payloads;
}

/// The reads of a snapshot as JSON with their payloads, wherever these are held.
json::Value reads_with_payloads(const Snapshot& snapshot,
                                std::span<const std::string_view> payloads) {
  std::vector<ReadResult> reads = snapshot.reads;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    if (reads[i].dataHex.empty()) reads[i].dataHex.assign(payloads[i]);
  }
  return read_results_to_json(reads);
}

Result<void> check_snapshot_catalog(Snapshot& snapshot) {
  // The payloads are most of a snapshot: they are lent to the document for
  // the check and taken back, never copied.
  std::vector<std::string> payloads(snapshot.reads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) payloads[i].swap(snapshot.reads[i].dataHex);
  json::Value document = memory_snapshot_to_json(snapshot);
  json::Array& reads = document.find("reads")->as_array();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    reads[i].find("dataHex")->as_string().swap(payloads[i]);
  }
  Result<void> checked = schema::validate_document(document, memory_snapshot_kind);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    snapshot.reads[i].dataHex.swap(reads[i].find("dataHex")->as_string());
  }
  return checked;
}

/// Compares the bytes the digits `a` and `b` (an equal count) stand for,
/// the first at byte `base` of the range, and extends or opens runs in
/// `comparison`; every digit passed over is proven a digit on the way
/// (READ_PAYLOAD_INVALID otherwise). False once a run beyond `max_runs` was
/// met (`comparison.truncated` set).
class RunCollector {
 public:
  RunCollector(std::uint64_t start, std::uint64_t max_runs, SnapshotComparison& comparison)
      : start_(start), max_runs_(max_runs), comparison_(comparison) {}

  Result<bool> add(std::string_view a, std::string_view b, std::uint64_t base) {
    std::size_t at = 0;  // digits of a and b done
    while (at < a.size()) {
      if (!run_open_) {
        // Equal digits are equal bytes; differing digits may still be one
        // byte in two cases, and a non-digit stops the stretch too: the
        // decoded window below settles both.
        at = (at + equal_digit_prefix(a.substr(at), b.substr(at))) & ~std::size_t{1};
        if (at == a.size()) break;
      }
      const std::size_t count = std::min(decode_window_bytes, (a.size() - at) / 2);
      KELBRIN_CHECK(decode(a.substr(at, 2 * count), old_bytes_));
      KELBRIN_CHECK(decode(b.substr(at, 2 * count), new_bytes_));
      if (!walk(count, base + at / 2)) return false;
      at += 2 * count;
    }
    return true;
  }

 private:
  static Result<void> decode(std::string_view digits, char* out) {
    Result<void> decoded = hex_decode_into(digits, out);
    if (!decoded) {
      return fail(kelbrin::runtime::error_code::read_payload_invalid,
                  std::move(decoded.error().message));
    }
    return {};
  }

  /// The runs of the `count` decoded bytes of each side, the first at `base`.
  bool walk(std::size_t count, std::uint64_t base) {
    const char* a = old_bytes_;
    const char* b = new_bytes_;
    std::size_t i = 0;
    while (i < count) {
      if (!run_open_) {
        while (i < count && a[i] == b[i]) ++i;
        if (i == count) break;
        if (comparison_.differences.size() == max_runs_) {
          comparison_.truncated = true;
          return false;
        }
        comparison_.differences.push_back(
            DifferenceRun{json::hex_address(start_ + base + i), 0, {}, {}});
        run_open_ = true;
      }
      std::size_t j = i;
      while (j < count && a[j] != b[j]) ++j;
      DifferenceRun& run = comparison_.differences.back();
      run.length += j - i;
      append_hex(run.beforeHex, std::string_view(a + i, j - i));
      append_hex(run.afterHex, std::string_view(b + i, j - i));
      run_open_ = j == count;
      i = j;
    }
    return true;
  }

  std::uint64_t start_;
  std::uint64_t max_runs_;
  SnapshotComparison& comparison_;
  bool run_open_ = false;  // the last run reaches the end of the bytes walked so far
  char old_bytes_[decode_window_bytes];
  char new_bytes_[decode_window_bytes];
};

/// The comparison of two snapshots that passed the rules, their payloads
/// given apart as digits (proven digits, in read order).
Result<SnapshotComparison> compare_checked_snapshots(const Snapshot& before,
                                                     std::span<const std::string_view> old_digits,
                                                     const Snapshot& after,
                                                     std::span<const std::string_view> new_digits,
                                                     std::uint64_t max_runs) {
  if (before.process != after.process) {
    return fail(error_code::snapshot_process_changed,
                std::string(message::snapshots_other_process));
  }
  if (before.start != after.start || before.end != after.end) {
    return fail(scope_error(message::snapshot_ranges_differ));
  }
  const std::uint64_t start = *address_of(before.start);
  const std::uint64_t length = *address_of(before.end) - start;
  // Valid reads never overlap and stay in the range, so the retained byte
  // count equals the range's length exactly when every byte was read.
  if (retained_bytes(before) != length || retained_bytes(after) != length) {
    json::Object details;
    details.set("beforeReads", reads_with_payloads(before, old_digits));
    details.set("afterReads", reads_with_payloads(after, new_digits));
    return fail(error_with_details(
        new_error(error_code::snapshot_gaps, std::string(message::snapshot_gaps)),
        json::Value(std::move(details))));
  }
  DigitCursor old_cursor(old_digits);
  DigitCursor new_cursor(new_digits);
  SnapshotComparison comparison;
  RunCollector runs(start, max_runs, comparison);
  // The two sides' reads may split the range differently: each step takes
  // the stretch both current payloads still hold.
  for (std::uint64_t base = 0; base < length;) {
    const std::string_view a = old_cursor.current();
    const std::string_view b = new_cursor.current();
    const std::size_t digits = std::min(a.size(), b.size());
    if (digits == 0) break;  // not met: both sides hold 2 * length digits
    KELBRIN_TRY(bool more, runs.add(a.substr(0, digits), b.substr(0, digits), base));
    if (!more) break;
    old_cursor.consume(digits);
    new_cursor.consume(digits);
    base += digits / 2;
  }
  return comparison;
}

/// The rules between reads and coverage, each read's payload checked by
/// `payload(i)`.
template <class PayloadCheck>
Result<void> check_rules(const Snapshot& snapshot, PayloadCheck payload) {
  KELBRIN_TRY(std::uint64_t start, address_of(snapshot.start));
  KELBRIN_TRY(std::uint64_t end, address_of(snapshot.end));
  KELBRIN_TRY(std::uint64_t next, address_of(snapshot.nextAddress));
  if (!(start < end && start <= next && next <= end && (next == end || snapshot.truncated))) {
    return fail(scope_error(message::snapshot_progress));
  }
  std::uint64_t floor = start;
  for (std::size_t i = 0; i < snapshot.reads.size(); ++i) {
    const ReadResult& read = snapshot.reads[i];
    KELBRIN_CHECK(payload(i));
    if (read.address > ~std::uint64_t{0} - read.requestedSize) {
      return fail(scope_error(message::read_overflow));
    }
    const std::uint64_t read_end = read.address + read.requestedSize;
    if (read.address < floor || read_end > end) return fail(scope_error(message::reads_scope));
    floor = read_end;
  }
  std::uint64_t tiled = start;
  std::uint64_t complete_total = 0;
  for (const Coverage& c : snapshot.coverage) {
    if (c.start != tiled || c.end <= c.start || c.end > end) {
      return fail(coverage_error(message::coverage_order));
    }
    tiled = c.end;
    if (c.complete) complete_total += c.end - c.start;
  }
  if (tiled != end) return fail(coverage_error(message::coverage_short));
  // Reads ascend and coverage tiles the range: one pass over both.
  std::size_t entry = 0;
  for (const ReadResult& read : snapshot.reads) {
    if (read.bytesRead == 0) continue;
    std::uint64_t position = read.address;
    const std::uint64_t run_end = read.address + read.bytesRead;
    while (entry < snapshot.coverage.size() && snapshot.coverage[entry].end <= position) ++entry;
    while (position < run_end) {
      if (entry >= snapshot.coverage.size()) return fail(coverage_error(message::bytes_uncovered));
      const Coverage& c = snapshot.coverage[entry];
      if (!c.complete || c.start > position) return fail(coverage_error(message::bytes_in_gap));
      position = c.end;
      if (position < run_end) ++entry;
    }
  }
  if (retained_bytes(snapshot) != complete_total)
    return fail(coverage_error(message::coverage_total));
  return {};
}

/// `admit_memory_snapshot` for a snapshot read straight from its text.
Result<void> admit_snapshot_text(const Snapshot& snapshot,
                                 std::span<const std::string_view> digits) {
  // Each payload is an even count of digits, all the catalog asks of
  // `dataHex`: the document is checked with the payloads left out (empty),
  // and only their counts are checked against the reads.
  KELBRIN_CHECK(schema::validate_document(memory_snapshot_to_json(snapshot), memory_snapshot_kind));
  return check_rules(snapshot, [&](std::size_t i) {
    return check_read_payload_count(snapshot.reads[i], digits[i].size());
  });
}

}  // namespace

const json::Record<DifferenceRun>& difference_run_record() {
  using namespace json::codec;
  using json::field;
  static const auto r = json::record<DifferenceRun>(
      "DifferenceRun", json::unknown_keys::skip, field("address", &DifferenceRun::address, text),
      field("length", &DifferenceRun::length, u64),
      field("beforeHex", &DifferenceRun::beforeHex, text),
      field("afterHex", &DifferenceRun::afterHex, text));
  return r;
}

const json::Record<SnapshotComparison>& snapshot_comparison_record() {
  using namespace json::codec;
  using json::field;
  static const auto r = json::record<SnapshotComparison>(
      "SnapshotComparison", json::unknown_keys::skip,
      field("differences", &SnapshotComparison::differences, list(difference_run_record())),
      field("truncated", &SnapshotComparison::truncated, boolean));
  return r;
}

Result<Snapshot> capture_memory_snapshot(ScanSource& source, std::uint64_t start, std::uint64_t end,
                                         std::uint64_t chunk_size) {
  if (!(start < end && chunk_size >= 1 && chunk_size <= source.max_read_size())) {
    return fail(kelbrin::runtime::error_code::invalid_range, std::string(message::snapshot_range));
  }
  KELBRIN_TRY(ProcessIdentity first, source.observe_identity());
  Snapshot snapshot;
  std::uint64_t cursor = start;
  while (cursor < end) {
    const std::uint64_t size = std::min(chunk_size, end - cursor);
    Result<ReadResult> read = source.read(cursor, size);
    if (!read) {
      if (!is_budget_error(read.error())) return fail(std::move(read.error()));
      snapshot.coverage.push_back(Coverage{cursor, end, false, std::move(read.error())});
      snapshot.truncated = true;
      break;
    }
    if (read->bytesRead > 0) {
      snapshot.coverage.push_back(Coverage{cursor, cursor + read->bytesRead, true, std::nullopt});
    }
    if (!read->complete) {
      snapshot.coverage.push_back(
          Coverage{cursor + read->bytesRead, cursor + size, false, read->error});
    }
    snapshot.reads.push_back(std::move(*read));
    cursor += size;
  }
  KELBRIN_TRY(ProcessIdentity last, source.observe_identity());
  if (last != first) {
    return fail(kelbrin::runtime::error_code::process_changed,
                std::string(message::snapshot_process_changed));
  }
  snapshot.schema = std::string(memory_snapshot_schema);
  snapshot.process = std::move(first);
  snapshot.start = json::hex_address(start);
  snapshot.end = json::hex_address(end);
  snapshot.nextAddress = json::hex_address(cursor);
  snapshot.atomic = false;
  return snapshot;
}

Result<void> validate_memory_snapshot(const Snapshot& snapshot) {
  KELBRIN_CHECK(schema::validate_document(memory_snapshot_to_json(snapshot), memory_snapshot_kind));
  return check_memory_snapshot_rules(snapshot);
}

Result<void> check_memory_snapshot_rules(const Snapshot& snapshot) {
  return check_rules(snapshot,
                     [&](std::size_t i) { return check_read_payload(snapshot.reads[i]); });
}

Result<void> check_memory_snapshot_document(const json::Value& document) {
  json::ReadResult<Snapshot> snapshot = memory_snapshot_from_json(document);
  if (!snapshot) return fail(json::error_from_json(snapshot.error()));
  return validate_memory_snapshot(*snapshot);
}

Result<void> admit_memory_snapshot(Snapshot& snapshot) {
  KELBRIN_CHECK(check_snapshot_catalog(snapshot));
  return check_memory_snapshot_rules(snapshot);
}

Result<SnapshotComparison> compare_admitted_snapshots(Snapshot& before, Snapshot& after,
                                                      std::uint64_t max_runs) {
  KELBRIN_CHECK(check_difference_limit(max_runs));
  KELBRIN_CHECK(admit_memory_snapshot(before));
  KELBRIN_CHECK(admit_memory_snapshot(after));
  return compare_checked_snapshots(before, own_payloads(before), after, own_payloads(after),
                                   max_runs);
}

Result<SnapshotComparison> compare_snapshot_inputs(SnapshotInput& before, SnapshotInput& after,
                                                   std::uint64_t max_runs) {
  KELBRIN_CHECK(check_difference_limit(max_runs));
  for (SnapshotInput* input : {&before, &after}) {
    if (input->digits) {
      KELBRIN_CHECK(admit_snapshot_text(input->snapshot, *input->digits));
    } else {
      KELBRIN_CHECK(admit_memory_snapshot(input->snapshot));
      input->digits = own_payloads(input->snapshot);
    }
  }
  Result<SnapshotComparison> compared = compare_checked_snapshots(
      before.snapshot, *before.digits, after.snapshot, *after.digits, max_runs);
  // A whole comparison passed over every digit of both sides.
  if (compared && !compared->truncated) before.proven = after.proven = true;
  return compared;
}

bool payload_digits_hold(SnapshotInput& input) {
  if (input.proven) return true;
  for (std::string_view digits : *input.digits) {
    if (hex_digit_prefix(digits) != digits.size()) return false;
  }
  input.proven = true;
  return true;
}

Result<SnapshotInput> read_snapshot_input(std::string_view text, DigitProof proof) {
  if (std::optional<SnapshotText> read = read_snapshot_text(text, proof)) {
    return SnapshotInput{std::move(read->snapshot), std::move(read->digits), read->proven};
  }
  KELBRIN_TRY(json::Value document, json::parse_json(text));
  json::ReadResult<Snapshot> snapshot = memory_snapshot_from_json(std::move(document));
  if (!snapshot) return fail(json::error_from_json(snapshot.error()));
  return SnapshotInput{std::move(*snapshot), std::nullopt};
}

Result<SnapshotComparison> compare_memory_snapshots(const Snapshot& before, const Snapshot& after,
                                                    std::uint64_t max_runs) {
  KELBRIN_CHECK(check_difference_limit(max_runs));
  KELBRIN_CHECK(check_memory_snapshot_rules(before));
  KELBRIN_CHECK(check_memory_snapshot_rules(after));
  return compare_checked_snapshots(before, own_payloads(before), after, own_payloads(after),
                                   max_runs);
}

Result<json::Value> run_snapshot_operation(ScanSource& source, const json::Value& request) {
  KELBRIN_TRY(std::uint64_t start, parse_unsigned(member_or_null(request, "start")));
  KELBRIN_TRY(std::uint64_t end, parse_unsigned(member_or_null(request, "end")));
  const std::uint64_t chunk = count_or(request, "chunkSize", default_snapshot_chunk);
  KELBRIN_TRY(Snapshot snapshot, capture_memory_snapshot(source, start, end, chunk));
  return memory_snapshot_into_json(std::move(snapshot));
}

Result<json::Value> run_difference_operation(ScanSource& source, const json::Value& request) {
  json::ReadResult<Snapshot> before = memory_snapshot_from_json(member_or_null(request, "before"));
  if (!before) return fail(json::error_from_json(before.error()));
  json::ReadResult<Snapshot> after = memory_snapshot_from_json(member_or_null(request, "after"));
  if (!after) return fail(json::error_from_json(after.error()));
  const std::uint64_t max_runs = count_or(request, "maxResults", source.max_results());
  KELBRIN_TRY(SnapshotComparison comparison, compare_admitted_snapshots(*before, *after, max_runs));
  return json::write(snapshot_comparison_record(), comparison);
}

}  // namespace kelbrin::runtime::scan
