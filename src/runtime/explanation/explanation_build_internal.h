// The working state a build hands from the replay to the assembly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "runtime/explanation/explanation_build.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime::explanation {

struct ExplanationBuildState {
  std::string recordingSha256;
  std::vector<ExplanationEvidence> evidence;
  std::vector<std::string> rawEventRefs;
  std::vector<ExplanationMissing> missing;
  std::vector<json::Value> checks;
  ExplanationRecorder trace;  // the successful replay's, else empty
  json::Value parameters;
  json::Value observed;
  json::Value value;
  std::optional<json::Value> recomputed;
  json::Value type;
  std::string kind;
  std::string status;
  json::Value error;
};

/// Finishes the document from the state: step selection, the locator
/// origin, stability, modules and build, subject, result, limits, status;
/// then writes and validates it.
Result<ReadExplanation> assemble_read_explanation(ExplanationBuildState state,
                                                  const json::Value& recording,
                                                  const Recording& memory,
                                                  const ExplainRequest& request);

}  // namespace kelbrin::runtime::explanation
