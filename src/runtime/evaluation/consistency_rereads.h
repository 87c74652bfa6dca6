// Consistency re-reads: proving after a field's payload read that the bytes
// its value was derived from did not move.
//
// While fields are evaluated, the reads that matter are collected in the
// run context's two lists: watched reads (guards, program reads, table
// lookups, shared-root sources), each with the error code to report if its
// bytes change, and pointer sources (every 8-byte pointer followed). The
// re-check reads them all again, byte for byte, and fails at the first
// difference. The payload itself, list links and pointerMask guard bytes
// are never re-read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "runtime/evaluation/bounded/bounded_run_state.h"
#include "runtime/evaluation/field_run_context.h"
#include "runtime/evaluation/run_session.h"

namespace kelbrin::runtime::evaluation {

/// Reads exactly `size` bytes and watches them (CONSISTENCY_CHANGED); a
/// failed read watches nothing.
Result<std::string> read_watched_bytes(WatchLists& lists, RunSession& run, std::uint64_t address,
                                       std::uint64_t size);

/// Watches every program read, in order, under `reason`.
void watch_reads(WatchLists& lists, std::vector<ProgramRead> reads, std::string_view reason);

/// Re-reads every watched read (oldest first), then, when `include_sources`
/// or any watched read exists, every pointer source (newest first). The
/// number of re-reads, or the first difference or read failure.
Result<std::uint64_t> recheck_field_sources(WatchLists& lists, RunSession& run,
                                            bool include_sources);

/// Empties both lists, keeping their storage.
void clear_watch_lists(WatchLists& lists);

}  // namespace kelbrin::runtime::evaluation
