// The state of one bounded program run, shared by all its step lists: the
// run's session, the program and what it may consult, and everything the
// run accumulates (reads, matches, loop counters, visited nodes, distinct
// keys). It lives exactly as long as one run.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/value.h"
#include "runtime/evaluation/run_parameters.h"
#include "runtime/evaluation/run_session.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime::evaluation {

/// Highest user-space address a program may touch (47-bit address space).
inline constexpr std::uint64_t max_user_address = 0x7fffffffffff;
/// First address past user space: a read range may end here, not beyond.
inline constexpr std::uint64_t user_space_end = 0x800000000000;
/// Distinct keys a run may hold beyond its `maxIterations`.
inline constexpr std::uint64_t distinct_key_allowance = 1024;

/// One successful read of a program.
struct ProgramRead {
  std::uint64_t address = 0;
  std::string bytes;
  friend bool operator==(const ProgramRead&, const ProgramRead&) = default;
};

struct BoundedRunState {
  BoundedRunState(RunSession& run_session, const json::Value& program_document,
                  const json::Value& profile_document, const Module& bound_module,
                  const BoundParameters& bound_parameters, const json::Value* field_payload,
                  bool is_predicate)
      : run(run_session),
        program(program_document),
        profile(profile_document),
        module(bound_module),
        parameters(bound_parameters),
        payload(field_payload),
        predicate(is_predicate) {}

  RunSession& run;
  const json::Value& program;
  const json::Value& profile;
  const Module& module;
  const BoundParameters& parameters;
  const json::Value* payload = nullptr;  // the field value of an "after" predicate
  bool predicate = false;                // the program's `kind` is "predicate"

  std::vector<ProgramRead> reads;
  std::vector<std::uint64_t> matches;
  std::set<std::uint64_t> emitted;
  std::map<std::string, std::uint64_t, std::less<>> id_counters;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> walk_visits;
  std::map<std::string, std::set<std::string>, std::less<>> distinct_keys;
  std::uint64_t distinct_total = 0;
  std::uint64_t byte_count = 0;
  std::uint64_t iteration_count = 0;
  std::uint64_t emission_count = 0;
};

}  // namespace kelbrin::runtime::evaluation
