// The "find" and "scan" runtime operations: a JSON request read into a
// pattern search, and its answer with every hit's bytes (optionally decoded
// under a type and widened to a context window) and the range's coverage.
//
// The two differ in their defaults (find: 100 hits, 1 MiB chunks; scan:
// 1024 hits, 64 KiB chunks) and in recording: a "find" in a recording
// session leaves one "find" event carrying the sizes of all its reads,
// which a replay answers from, while a "scan" leaves its region and read
// events as they were made.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "json/value.h"
#include "runtime/scan/region_search.h"

namespace kelbrin::runtime::scan {

/// Bytes of context read on each side of a hit at most.
inline constexpr std::uint64_t max_context_bytes = 4096;
/// Hits of a "find" without a usable `maxResults`.
inline constexpr std::uint64_t default_find_results = 100;
/// Hits of a "scan" without a usable `maxResults`.
inline constexpr std::uint64_t default_scan_results = 1024;
/// Chunk of a "find" without a usable `chunkSize` (1 MiB).
inline constexpr std::uint64_t default_find_chunk = 1048576;
/// Chunk of a "scan" without a usable `chunkSize` (64 KiB).
inline constexpr std::uint64_t default_scan_chunk = 65536;

/// The search a request asks for. The pattern comes from `pattern` (text),
/// else `text` (UTF-8, or UTF-16LE when `encoding` is "utf16"), else
/// `value` encoded under `type` ("u32" by default); an object `needle`
/// is merged into the request first.
Result<FindRequest> parse_find_request(const json::Value& request);

/// Runs a "find" or "scan" request and builds its answer.
Result<json::Value> run_find_operation(ScanSource& source, const json::Value& request);

}  // namespace kelbrin::runtime::scan
