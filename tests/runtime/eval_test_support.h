// Helpers of the field evaluation and bounded program tests: a session
// over a memory fixture with the run's view of it, programs built from
// text, and the outcome of a run as one comparable text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/evaluation/bounded/bounded_value.h"
#include "runtime/evaluation/run_parameters.h"
#include "runtime/evaluation/run_session.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime::eval_test {

using testing::bytes_of;
using testing::FixtureBuilder;
using testing::le32;
using testing::le64;
using testing::parse;

inline constexpr std::uint64_t module_base = 0x400000;
inline constexpr std::uint64_t module_size = 0x1000;

inline Module test_module() {
  return Module{"Wow.exe", module_base, module_size, "C:\\game\\Wow.exe", ""};
}

/// A fixture with the test module, ready for segments.
inline FixtureBuilder base_fixture() {
  FixtureBuilder builder;
  builder.module("Wow.exe", module_base, module_size);
  return builder;
}

/// A session, its run view and (optionally) an explanation recorder; kept
/// on the heap because the run view refers to the session.
struct Harness {
  explicit Harness(const FixtureBuilder& fixture, SessionLimits limits = {}, bool record = false)
      : session(fixture.session(limits)) {
    if (record) {
      session.start_recording();
      recorder = std::make_unique<explanation::ExplanationRecorder>();
    }
    run = std::make_unique<evaluation::RunSession>(
        evaluation::RunSession{session, recorder.get()});
  }
  MemorySession session;
  std::unique_ptr<explanation::ExplanationRecorder> recorder;
  std::unique_ptr<evaluation::RunSession> run;
};

/// "CODE: message" of a failure, or "ok".
template <class T>
std::string outcome_text(const Result<T>& result) {
  if (result) return "ok";
  return result.error().code + ": " + result.error().message;
}

/// A bounded value as compact evidence text: "5", "-1", true, {"bytesHex":"0102"}.
inline std::string value_text(const evaluation::BoundedValue& value) {
  return json::to_compact_string(evaluation::bounded_value_evidence(value));
}

}  // namespace kelbrin::runtime::eval_test
