// The memory commands that are each exactly one runtime operation of the
// session's dispatcher: `memory read` ("read", or "readTyped" with
// `--type`), `memory regions`, `memory find`, the search form of `memory
// scan` ("scan") and `memory chain` ("pointerChain"). Option texts reach
// the request as typed; the operation parses them.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "cli/runtime/runtime_context.h"

namespace kelbrin::cli {

/// Result cap of a search when neither `--max-results` nor `--max-hits` is given.
inline constexpr std::uint64_t default_operation_results = 1024;
/// Region cap sent with every range operation when `--max-regions` is not given.
inline constexpr std::uint64_t default_operation_regions = 4096;
/// Bytes of a plain `memory read` without `--size`.
inline constexpr std::uint64_t default_read_size = 8;
/// Bytes of one read of a search that neither records nor replays (256 KiB,
/// lowered to the session's largest read): a quarter of the calls of the
/// operation's 64 KiB chunks, with a buffer that stays in a core's cache
/// between the copy and the scan (4 MiB reads cost a 1 GiB scan a quarter
/// more CPU than 64 KiB ones). A recorded or replayed search keeps the operation's own chunk,
/// so recordings made before and after this replay alike.
inline constexpr std::uint64_t live_search_read_bytes = 256ull * 1024;

/// The request {op, ...}: the text options `--address`, `--size`, `--type`,
/// `--pattern`, `--text`, `--encoding`, `--value`, `--alignment` as given;
/// `size` 8 for "read" without `--size`; with `range` the numbers `start`,
/// `end`, `maxResults`, `maxRegions`; with `chain` the signed `offsets`.
Result<json::Value> build_operation_request(std::string_view op, const OptionMap& options,
                                            bool range, bool chain);

Result<json::Value> run_memory_read(RuntimeCommandContext& context);
Result<json::Value> run_memory_regions(RuntimeCommandContext& context);
/// `memory find`, and `memory scan` with `--pattern`, `--text` or `--value`.
Result<json::Value> run_memory_find(RuntimeCommandContext& context);
Result<json::Value> run_memory_chain(RuntimeCommandContext& context);

}  // namespace kelbrin::cli
