// The context of one run of selected fields: the run's session, profile,
// parameters and bound modules, the root shared by neighbouring fields,
// the root addresses selector programs found, and the two lists of reads
// that the consistency re-reads prove unchanged after the payload.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "runtime/evaluation/run_parameters.h"
#include "runtime/evaluation/run_session.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime::evaluation {

/// Bytes that must read the same after the payload; `reason` is the error
/// code reported when they do not.
struct WatchedRead {
  std::string bytes;
  std::uint64_t address = 0;
  std::string reason;
  friend bool operator==(const WatchedRead&, const WatchedRead&) = default;
};

/// An 8-byte read whose little-endian value was followed as a pointer.
struct PointerSource {
  std::uint64_t address = 0;
  std::string bytes;
  friend bool operator==(const PointerSource&, const PointerSource&) = default;
};

/// The two lists the consistency re-reads work on.
struct WatchLists {
  std::vector<WatchedRead> watched_reads;
  std::vector<PointerSource> pointer_sources;
};

struct FieldRunContext {
  FieldRunContext(RunSession& run_session, const json::Value& profile_document,
                  const Module& selected, BoundParameters parameters)
      : run(run_session),
        profile(profile_document),
        current_module(selected),
        bound_parameters(std::move(parameters)) {
    module_map.emplace(selected.name, selected);
  }

  RunSession& run;
  const json::Value& profile;
  bool root_cached = false;
  std::optional<std::uint64_t> cached_root_address;
  Module current_module;
  WatchLists lists;
  std::map<std::string, std::uint64_t, std::less<>> selector_cache;
  std::map<std::string, Module, std::less<>> module_map;
  BoundParameters bound_parameters;
  bool share_root = false;

  MemorySession& session() { return run.session; }
};

}  // namespace kelbrin::runtime::evaluation
