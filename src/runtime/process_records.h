// Process identities, modules, errors and call outcomes as runtime records
// write and read them.
//
// Writers give every member (keys sorted, as every JSON object); readers
// take an object (unknown keys skipped unread) or an array in declaration
// order, and answer the record or the first refusal text, which callers
// report as JSON_INVALID. Addresses are address text on output and exact
// unsigned on input (runtime_address.h); every other number is a JSON
// integer only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::runtime {

/// Which process is being read.
struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::string instance;          // opaque text naming this run of the process
  bool alive = false;            // still running when the identity was taken
  std::string executablePath;    // empty when unknown
  std::string executableSha256;  // empty when unknown
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

/// One module loaded in the process.
struct Module {
  std::string name;
  std::uint64_t base = 0;  // load address
  std::uint64_t size = 0;  // bytes of the loaded image
  std::string path;
  std::string executableSha256;
  friend bool operator==(const Module&, const Module&) = default;
};

/// The outcome of one memory-source call: its JSON answer or its error.
using RuntimeResult = Result<json::Value>;

const json::Record<ProcessIdentity>& process_identity_record();
const json::Record<Module>& module_record();

json::Value runtime_process_identity_to_json(const ProcessIdentity& identity);
json::ReadResult<ProcessIdentity> process_identity_from_json(json::Value value);

json::Value module_to_json(const Module& module);
json::ReadResult<Module> module_from_json(json::Value value);
json::ReadResult<std::vector<Module>> modules_from_json(json::Value value);

/// `code`, `message` and `details` only when the details are not null.
json::Value runtime_error_to_json(const Error& error);
/// `details` absent or null both mean none.
json::ReadResult<Error> runtime_error_from_json(json::Value value);

/// {"Ok": value} or {"Err": error object}.
json::Value runtime_result_to_json(const RuntimeResult& result);

}  // namespace kelbrin::runtime
