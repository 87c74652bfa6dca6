#include "runtime/evaluation/run_session.h"

#include <algorithm>
#include <limits>

#include "runtime/memory/session_operations.h"

namespace kelbrin::runtime::evaluation {

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t lowered(std::uint64_t own, const std::optional<std::uint64_t>& run) {
  return run ? std::min(own, *run) : own;
}

}  // namespace

std::uint64_t RunSession::effective_max_reads() const {
  return lowered(session.limits().maxReads, limits.maxReads);
}
std::uint64_t RunSession::effective_max_bytes() const {
  return lowered(session.limits().maxBytes, limits.maxBytes);
}
std::uint64_t RunSession::effective_max_iterations() const {
  return lowered(session.limits().maxIterations, limits.maxIterations);
}

Result<std::string> run_read_exact_bytes(RunSession& run, std::uint64_t address,
                                         std::uint64_t size) {
  if (run.limits.maxReads || run.limits.maxBytes) {
    KELBRIN_CHECK(run.session.admit_operation());
    const bool size_valid =
        size != 0 && size <= run.session.limits().maxReadSize && address <= u64_max - size;
    // An invalid size is the session's to refuse, with its own error.
    if (size_valid) {
      const std::uint64_t used = run.session.bytes();
      const bool bytes_overflow = size > u64_max - used;
      if (run.session.reads() >= run.effective_max_reads() || bytes_overflow ||
          used + size > run.effective_max_bytes())
        return fail(error_code::read_budget, std::string(session_message::read_budget));
    }
  }
  return read_exact_bytes(run.session, address, size);
}

Result<void> run_tick_iteration(RunSession& run) {
  if (run.limits.maxIterations) {
    KELBRIN_CHECK(run.session.admit_operation());
    if (run.session.iterations() >= run.effective_max_iterations())
      return fail(error_code::iteration_budget, std::string(session_message::iteration_budget));
  }
  return tick_iteration_budget(run.session);
}

void run_record_step(RunSession& run, std::string_view kind, json::Value input, json::Value output,
                     std::string_view status, std::vector<json::Value> checks,
                     std::size_t first_event) {
  explanation::record_explanation_step(run.session, run.recorder, kind, std::move(input),
                                       std::move(output), status, std::move(checks), first_event);
}

}  // namespace kelbrin::runtime::evaluation
