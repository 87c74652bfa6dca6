// The six limits of a runtime command's memory session, read from its
// options. No range test is made here: the session applies the values as
// they are, 0 included.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::cli {

/// `--max-reads`, `--read-budget`, `--max-bytes` (wins over `--read-budget`,
/// which is parsed all the same), `--max-iterations`, `--max-results`,
/// `--duration-ms`, read in that order; the first malformed value is its
/// INTEGER_INVALID. The largest single read is fixed.
Result<runtime::SessionLimits> read_budget_options(const OptionMap& options);

}  // namespace kelbrin::cli
