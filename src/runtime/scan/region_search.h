// The region walk under every search: list the regions of [start, end),
// read the readable ones in bounded chunks through the session, test every
// aligned slot, and account for every stretch of the range in a coverage
// list, so that an empty answer can be told from an unexamined one.
//
// Slots are aligned from `start`, not from address 0. A carry of the last
// width - 1 bytes joins consecutive chunks and touching readable regions,
// so a match across those borders is found once; a gap, an unreadable
// region or a short read empties it. After a short chunk read the walk
// reads page by page up to the chunk's end, which localises unreadable
// pages. Chunks are read unconfirmed and the source confirms them once per
// region: a region whose reads it cannot vouch for (the process exited, and
// its id may name another) is dropped with its hits and left unread with
// that error, as every later region is. A chunk never asks for more bytes
// than the read budget has left;
// a read refused for a budget ends the walk early (truncated); every other
// error fails it.
//
// Resuming: `nextAddress` of a walk that stopped early is where a new walk
// must start to continue it. After the result limit it is the slot after
// the last hit; after a budget stop or a cut region listing it is the first
// slot at or after (stop point - width + 1), so the resumed walk keeps the
// alignment phase and sees again the bytes a straddling match needs. It
// never passes `end`.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "runtime/operation_results.h"
#include "runtime/scan/byte_pattern.h"
#include "runtime/scan/scan_source.h"

namespace kelbrin::runtime::scan {

/// Regions one walk lists at most (the session's own ceiling).
inline constexpr std::uint64_t max_walk_regions = 100000;
/// Bytes one chunk read asks for at most (16 MiB, the session's read ceiling).
inline constexpr std::uint64_t max_chunk_size = 16777216;
/// Granularity of protections, so of the re-reads after a short chunk.
inline constexpr std::uint64_t walk_page_size = 4096;

/// The answer of a walk; its members are its JSON keys. `matchedData` maps
/// each hit's address text to the hexadecimal of the slot's bytes.
using FindResult = PointerSearchResult;

struct FindRequest {
  std::vector<PatternToken> pattern;  // 1..max_pattern_tokens tokens
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive, above start
  std::uint64_t alignment = 1;
  std::uint64_t maxResults = 1;
  std::uint64_t chunkSize = 65536;
};

/// Walk parameters shared by every matcher.
struct WalkRequest {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t alignment = 1;
  std::uint64_t maxResults = 1;
  std::uint64_t chunkSize = 65536;
};

/// SCAN_INVALID unless start < end, the pattern holds 1..4096 tokens,
/// alignment and maxResults are not 0 and chunkSize is 1..16 MiB.
Result<void> check_find_request(const FindRequest& request);

/// The walk with a byte pattern; the request is checked first (no session
/// call when it is refused).
Result<FindResult> search_region_pattern(ScanSource& source, const FindRequest& request);

/// The walk with any matcher (the request is not checked here).
Result<FindResult> walk_regions(ScanSource& source, const WalkRequest& request,
                                const SlotMatcher& matcher);

/// A walk's coverage as an answer lists it: entries that cover no byte are
/// left out, and an entry that starts where the previous one ends joins it
/// when both are complete, or both incomplete with the same error code and
/// message (the first entry's error is kept). Order is kept.
std::vector<Coverage> join_touching_coverage(const std::vector<Coverage>& coverage);

}  // namespace kelbrin::runtime::scan
