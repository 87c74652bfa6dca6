/*
 * Turns process identities, modules, errors and call results into JSON and back. Each of the two
 * record functions lists its struct's members once, and the writer and reader for that struct both
 * use the list, so the two directions cannot drift apart. Errors and results go to descriptions
 * kept in the json namespace.
 */
#include "runtime/process_records.h"

#include "json/identity_records.h"
#include "json/record.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime {

using json::field;
using json::presence;
using json::unknown_keys;

const json::Record<ProcessIdentity>& process_identity_record() {
  using namespace json::codec;
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference. The order of the fields is part of the format, because input given as an array is
  // matched by position.
  static const auto r = json::record<ProcessIdentity>(
      "ProcessIdentity", unknown_keys::skip, field("pid", &ProcessIdentity::pid, u32),
      field("instance", &ProcessIdentity::instance, text),
      field("alive", &ProcessIdentity::alive, boolean),
      field("executablePath", &ProcessIdentity::executablePath, text, presence::defaulted),
      field("executableSha256", &ProcessIdentity::executableSha256, text, presence::defaulted));
  return r;
}

const json::Record<Module>& module_record() {
  using namespace json::codec;
  static const auto r = json::record<Module>(
      "Module", unknown_keys::skip, field("name", &Module::name, text),
      field("base", &Module::base, codec::address), field("size", &Module::size, u64),
      field("path", &Module::path, text, presence::defaulted),
      field("executableSha256", &Module::executableSha256, text, presence::defaulted));
  return r;
}

json::Value runtime_process_identity_to_json(const ProcessIdentity& identity) {
  return json::write(process_identity_record(), identity);
}

json::ReadResult<ProcessIdentity> process_identity_from_json(json::Value value) {
  return json::read_value(process_identity_record(), std::move(value));
}

json::Value module_to_json(const Module& module) { return json::write(module_record(), module); }

json::ReadResult<Module> module_from_json(json::Value value) {
  return json::read_value(module_record(), std::move(value));
}

json::ReadResult<std::vector<Module>> modules_from_json(json::Value value) {
  return json::read_value(json::codec::list(module_record()), std::move(value));
}

json::Value runtime_error_to_json(const Error& error) {
  return json::write(json::error_record(), error);
}

json::ReadResult<Error> runtime_error_from_json(json::Value value) {
  return json::read_value(json::error_record(), std::move(value));
}

json::Value runtime_result_to_json(const RuntimeResult& result) {
  return json::result_to_json(result);
}

}  // namespace kelbrin::runtime
