/*
 * Fills one limits record option by option, with a runtime default for each absent option, and
 * returns at the first value that does not parse.
 */
#include "cli/runtime/session_limits.h"

namespace kelbrin::cli {

Result<runtime::SessionLimits> read_budget_options(const OptionMap& options) {
  runtime::SessionLimits limits;
  KELBRIN_TRY(limits.maxReads, option_unsigned(options, "max-reads", runtime::default_max_reads));
  KELBRIN_TRY(std::uint64_t budget,
              option_unsigned(options, "read-budget", runtime::default_max_bytes));
  // `--read-budget 1000` alone gives 1000, as it is the default here; adding `--max-bytes 500`
  // gives 500.
  KELBRIN_TRY(limits.maxBytes, option_unsigned(options, "max-bytes", budget));
  KELBRIN_TRY(limits.maxIterations,
              option_unsigned(options, "max-iterations", runtime::default_max_iterations));
  KELBRIN_TRY(limits.maxResults,
              option_unsigned(options, "max-results", runtime::default_max_results));
  KELBRIN_TRY(limits.durationMs,
              option_unsigned(options, "duration-ms", runtime::default_duration_ms));
  limits.maxReadSize = runtime::max_read_size;
  return limits;
}

}  // namespace kelbrin::cli
