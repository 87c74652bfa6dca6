// Memory snapshots: the raw bytes of one range read in chunks through the
// session, with an exact account of what was read and what was not, and the
// comparison of two snapshots of the same range.
//
// The comparison reports runs of differing bytes (address, length and the
// bytes on each side), at most a given number of runs; `truncated` says
// that more differences exist. It walks the two sides' payload digits where
// they are held: equal stretches of digits are passed over at memory speed
// and proven to be digits on the way, and only a small window around digits
// that differ is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/memory_snapshot_text.h"
#include "runtime/scan/scan_source.h"

namespace kelbrin::runtime::scan {

/// Bytes of one chunk read of a "snapshot" without a usable `chunkSize`.
inline constexpr std::uint64_t default_snapshot_chunk = 65536;
/// Runs one comparison may report at most: a result stays a readable
/// document whatever the two snapshots hold.
inline constexpr std::uint64_t max_difference_runs = 1000000;

/// One run of differing bytes: where, how many, and the bytes of each side
/// as lower-case hexadecimal.
struct DifferenceRun {
  std::string address;
  std::uint64_t length = 0;
  std::string beforeHex;
  std::string afterHex;
  friend bool operator==(const DifferenceRun&, const DifferenceRun&) = default;
};

struct SnapshotComparison {
  std::vector<DifferenceRun> differences;  // ascending address
  bool truncated = false;                  // more runs than the limit
  friend bool operator==(const SnapshotComparison&, const SnapshotComparison&) = default;
};

const json::Record<DifferenceRun>& difference_run_record();
const json::Record<SnapshotComparison>& snapshot_comparison_record();

/// [start, end) in chunks of `chunk_size`. INVALID_RANGE "invalid snapshot
/// range" for an empty range, chunk 0 or a chunk above the session's read
/// size; PROCESS_CHANGED when the identity moved during the reads. A read
/// refused for a budget ends the capture early (truncated).
Result<Snapshot> capture_memory_snapshot(ScanSource& source, std::uint64_t start, std::uint64_t end,
                                         std::uint64_t chunk_size);

/// The catalog check and the rules between reads and coverage.
Result<void> validate_memory_snapshot(const Snapshot& snapshot);
/// The same checks for a snapshot from outside, without copying its
/// payloads: they are lent to the catalog check and given back, so the
/// snapshot is unchanged on return.
Result<void> admit_memory_snapshot(Snapshot& snapshot);
/// The rules between reads and coverage alone: what a comparison relies on.
Result<void> check_memory_snapshot_rules(const Snapshot& snapshot);

/// A snapshot document read from JSON (JSON_INVALID with the reader's
/// reason), then validated.
Result<void> check_memory_snapshot_document(const json::Value& document);

/// The differing runs of two complete snapshots of one range and process,
/// at most `max_runs` (1..max_difference_runs, else DIFFERENCE_LIMIT).
/// Snapshots are checked where they come in (`compare_admitted_snapshots`
/// for documents from outside); here only the rules the byte comparison
/// relies on are checked again, never the catalog, so a comparison of
/// program-built snapshots does not turn them back into JSON.
Result<SnapshotComparison> compare_memory_snapshots(const Snapshot& before, const Snapshot& after,
                                                    std::uint64_t max_runs);
/// The same for two snapshots read from outside (files, a request): the
/// limit is checked first, then each snapshot fully (`admit_memory_snapshot`).
Result<SnapshotComparison> compare_admitted_snapshots(Snapshot& before, Snapshot& after,
                                                      std::uint64_t max_runs);

/// A snapshot read from a file: straight from its text, its payload digits
/// apart in `digits` (see memory_snapshot_text.h), or, where that reader
/// leaves the text, read whole as a value (`digits` empty, the payloads in
/// the reads).
struct SnapshotInput {
  Snapshot snapshot;
  std::optional<std::vector<std::string_view>> digits;
  bool proven = true;  // false: `digits` taken unproven, not yet all passed over
};

/// The snapshot a file's text holds (JSON_INVALID with the JSON reader's or
/// the snapshot reader's text). `digits` views the text.
///
/// With DigitProof::deferred the payloads may be taken unproven, and an
/// answer made from the input stands only when `payload_digits_hold` then
/// holds of it; otherwise the answer is made again from the text read with
/// DigitProof::on_read. A comparison that passes over every digit proves
/// them, so a full comparison costs no pass of its own for the proof.
Result<SnapshotInput> read_snapshot_input(std::string_view text,
                                          DigitProof proof = DigitProof::on_read);
/// Whether every payload digit of `input` is a digit, proving what is left.
bool payload_digits_hold(SnapshotInput& input);
/// `compare_admitted_snapshots` of two snapshots read from files, with the
/// same answers: a snapshot read straight from its text is checked against
/// the catalog without its payloads, whose digits its reader proved or the
/// comparison proves, and its payloads are compared where they stand.
Result<SnapshotComparison> compare_snapshot_inputs(SnapshotInput& before, SnapshotInput& after,
                                                   std::uint64_t max_runs);

/// The "snapshot" and "difference" operations. "difference" takes the
/// snapshots `before` and `after` and at most `maxResults` runs (the
/// session's result limit by default).
Result<json::Value> run_snapshot_operation(ScanSource& source, const json::Value& request);
Result<json::Value> run_difference_operation(ScanSource& source, const json::Value& request);

}  // namespace kelbrin::runtime::scan
