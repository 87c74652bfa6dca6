/*
 * Passes a step on to the explanation recorder with the run's session. The recorder pointer goes
 * along even when null, so callers need no test of their own.
 */
#include "runtime/evaluation/run_session.h"

namespace kelbrin::runtime::evaluation {

void run_record_step(RunSession& run, std::string_view kind, json::Value input, json::Value output,
                     std::string_view status, std::vector<json::Value> checks,
                     std::size_t first_event) {
  explanation::record_explanation_step(run.session, run.recorder, kind, std::move(input),
                                       std::move(output), status, std::move(checks), first_event);
}

}  // namespace kelbrin::runtime::evaluation
