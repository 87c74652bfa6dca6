/*
 * Runs metered reads, module look-ups, region listings and identity checks against a session's
 * MemorySource and writes their outcomes to the session's log. Both read paths start in
 * admit_read; session_read keeps the source's text form, session_read_into fills a caller's
 * buffer, and read_exact_bytes and read_typed build on them. The state they share lives in
 * MemorySession: budgets, the held identity, the modules already observed and the log. When a
 * module observer is set and the source supports module ranges, observe_process_identity has to
 * succeed before a new module is touched, because observe_module compares against the held
 * identity.
 */
#include "runtime/memory/session_operations.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "platform/memory.h"
#include "runtime/memory/client_names.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime {

namespace {

// Low protection bytes that allow writing: read-write, write-copy, execute-read-write.
constexpr std::uint32_t writable_protections[] = {0x04, 0x08, 0x40};
// Low protection bytes above this one all allow execution.
constexpr std::uint32_t last_non_executable_protection = 0x0F;

/// Records the outcome of one source call and gives it back; a log that
/// refuses the event turns a success into its RECORDING_LIMIT error.
template <class T, class ToJson>
Result<T> record_outcome(MemorySession& session, std::string_view operation, json::Value request,
                         Result<T> outcome, ToJson to_json) {
  // The error is copied rather than moved because the outcome itself is still returned below.
  RuntimeResult as_json = outcome ? RuntimeResult(to_json(*outcome))
                                  : RuntimeResult(std::unexpected(outcome.error()));
  RuntimeResult recorded = session.record(operation, std::move(request), std::move(as_json));
  // Only a success is replaced by the log's error. When the source call failed too, the caller
  // gets the source's error, not the log's.
  if (outcome && !recorded) return std::unexpected(std::move(recorded).error());
  return outcome;
}

// Overlap test on half-open ranges. With base 0x1000 and size 0x1000, a one-byte read at 0x1FFF
// meets the module, while one at 0xFFF ends exactly at the base and does not. An empty module, or
// one whose end would wrap, meets nothing. The sum address + size is not checked here; admit_read
// has already ruled out its overflow.
bool module_meets(const Module& module, std::uint64_t address, std::uint64_t size) {
  if (module.size == 0 || module.base > u64_max - module.size) return false;
  return module.base < address + size && module.base + module.size > address;
}

/// Hands a module touched by a read or a look-up to the observer, once.
Result<void> observe_module(MemorySession& session, const Module& module) {
  if (!session.source().supports_module_ranges()) return {};
  // The cheap exits come first, so a module that was already handed over costs no further identity
  // query.
  if (session.observed(module)) return {};
  if (!session.has_module_observer()) return {};
  // The identity is asked from the source directly, without an event, right before the hand-over.
  // An identity held from earlier would not show that the process has been replaced since.
  KELBRIN_TRY(const ProcessIdentity fresh, session.source().identity());
  const std::optional<ProcessIdentity>& held = session.held_identity();
  if (!held)
    return fail(error_code::module_observer_identity_required,
                std::string(session_message::observer_identity_required));
  if (!fresh.alive || fresh.instance != held->instance || fresh.pid != held->pid ||
      fresh.executableSha256 != held->executableSha256)
    return fail(error_code::process_changed,
                std::string(session_message::changed_before_retention));
  // The module is remembered only after the observer succeeded. A failed notification leaves it
  // unobserved, so the next read or look-up that touches it tries again.
  KELBRIN_CHECK(session.notify_observer(module));
  session.remember_observed(module);
  return {};
}

// A missing key and a value that is not a boolean give the same empty answer, so the text "false"
// counts as absent and not as false.
std::optional<bool> boolean_member(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

/// Admission, the size check, the read charge and the module-range
/// observation that come before every metered read.
Result<void> admit_read(MemorySession& session, std::uint64_t address, std::uint64_t size) {
  KELBRIN_CHECK(session.admit_operation());
  // The last test keeps address + size within 64 bits for the code below. It also refuses a read
  // that would end exactly at 2^64: for address u64_max and size 1, u64_max > u64_max - 1 holds.
  // As this comes before the charge, a refused range costs no read budget.
  if (size == 0 || size > session.limits().maxReadSize || address > u64_max - size)
    return fail(kelbrin::runtime::error_code::invalid_size, std::string(session_message::invalid_read));
  KELBRIN_CHECK(session.charge_read(size, session_message::read_budget));
  MemorySource& source = session.source();
  // Without an observer the range look-up is skipped, so a plain read makes no additional source
  // call.
  if (session.has_module_observer() && source.supports_module_ranges()) {
    KELBRIN_TRY(const std::vector<Module> touched, source.modules_in_range(address, address + size));
    for (const Module& module : touched) {
      // A module that does not overlap the read means the source's answer cannot be relied on, so
      // the read stops before its bytes are fetched. The read charge has been made by then and is
      // not given back.
      if (!module_meets(module, address, size))
        return fail(error_code::module_address_mismatch,
                    std::string(session_message::module_range_mismatch));
      KELBRIN_CHECK(observe_module(session, module));
    }
  }
  return {};
}

// Shared by both read paths so that their events carry the same request: the address as text, the
// size as a number.
json::Value read_request(std::uint64_t address, std::uint64_t size) {
  return json::make_object({{"address", address_text(address)}, {"size", size}});
}

/// A text answer checked against its request; its decoded bytes.
Result<std::string> check_read_answer(const ReadResult& result, std::uint64_t address,
                                      std::uint64_t size) {
  // The echo of the request is compared first, since a payload that is consistent in itself could
  // still belong to another range.
  if (result.address != address || result.requestedSize != size)
    return fail(error_code::read_payload_invalid, std::string(session_message::different_request));
  return decode_read_payload(result);
}

/// `read_exact_bytes` through the text form.
Result<std::string> exact_from_text(MemorySession& session, std::uint64_t address,
                                    std::uint64_t size) {
  // session_read accepts a short read as a success, so completeness is tested here. The incomplete
  // result goes into the error details, which keeps the bytes that were read available to the
  // caller.
  KELBRIN_TRY(ReadResult result, session_read(session, address, size));
  if (result.complete) return decode_read_payload(result);
  return fail(error_with_details(
      new_error(error_code::partial_read, std::string(session_message::partial_read)),
      read_result_to_json(result)));
}

}  // namespace

// The event is written before check_read_answer runs, so an answer that fails the check is still
// in the log. The bytes decoded by the check are dropped; callers who need them decode the result
// again.
Result<ReadResult> session_read(MemorySession& session, std::uint64_t address, std::uint64_t size) {
  KELBRIN_CHECK(admit_read(session, address, size));
  KELBRIN_TRY(ReadResult result,
              record_outcome(session, operation_name::read, read_request(address, size),
                             session.source().read(address, size), read_result_to_json));
  KELBRIN_CHECK(check_read_answer(result, address, size));
  return result;
}

Result<RawRead> session_read_into(MemorySession& session, std::uint64_t address,
                                  std::span<char> buffer, bool confirmed) {
  const std::uint64_t size = buffer.size();
  KELBRIN_CHECK(admit_read(session, address, size));
  // The unconfirmed path is taken only when the caller asked for it and the session is not
  // recording. An event written now could not be corrected if confirm_reads failed later.
  Result<RawRead> raw = confirmed || session.recording()
                            ? session.source().read_into(address, buffer)
                            : session.source().read_into_unconfirmed(address, buffer);
  if (raw && raw->answer) {
    // A text answer: checked and recorded as `session_read` does, then copied.
    KELBRIN_TRY(ReadResult result,
                record_outcome(session, operation_name::read, read_request(address, size),
                               Result<ReadResult>(std::move(*raw->answer)), read_result_to_json));
    KELBRIN_TRY(const std::string bytes, check_read_answer(result, address, size));
    // The copy has no bound of its own. It relies on check_read_answer having tied the answer to
    // this buffer's size and the payload to its counts.
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    // The error is copied out first because the result that holds it is moved into the returned
    // value on the next line.
    std::optional<Error> stop = result.error;
    return RawRead{bytes.size(), std::move(stop), std::move(result)};
  }
  // Has to come before the view below is built: a source reporting 20 bytes for a 16-byte buffer
  // would make that view run past the buffer's end. Turned into a failure here, it is also
  // recorded as one.
  if (raw && raw->bytes_read > size)
    raw = fail(error_code::read_payload_invalid, std::string(scalar_message::inconsistent_read));
  // Building the text form means hex-encoding the whole buffer, so it is done only when there is a
  // log to take it.
  if (session.recording()) {
    RuntimeResult as_json =
        raw ? RuntimeResult(read_result_to_json(build_read_result(
                  address, size, std::string_view(buffer.data(), raw->bytes_read), raw->error)))
            : RuntimeResult(std::unexpected(raw.error()));
    RuntimeResult recorded =
        session.record(operation_name::read, read_request(address, size), std::move(as_json));
    // Same rule as in record_outcome: the log's refusal replaces a success but never hides a read
    // error.
    if (raw && !recorded) return std::unexpected(std::move(recorded).error());
  }
  return raw;
}

std::optional<Error> session_confirm_reads(MemorySession& session) {
  return session.source().confirm_reads();
}

Result<std::string> read_exact_bytes(MemorySession& session, std::uint64_t address,
                                     std::uint64_t size) {
  // A size the session refuses never sizes a buffer: the plain read reports it.
  if (size == 0 || size > session.limits().maxReadSize)
    return exact_from_text(session, address, size);
  std::string bytes;
  // Declared outside the callback because the callback can only return a length; the error, the
  // byte count and any text answer leave through this variable.
  Result<RawRead> read = RawRead{};
  // Lets the read write straight into the string's storage without zero-filling it first. The
  // callback must not return more than size, which session_read_into ensures by refusing larger
  // counts. After a short read the string keeps just the bytes obtained: with size 8 and 5 bytes
  // read, its length is 5.
  bytes.resize_and_overwrite(size, [&](char* data, std::size_t) {
    read = session_read_into(session, address, std::span<char>(data, size));
    return read ? static_cast<std::size_t>(read->bytes_read) : std::size_t{0};
  });
  if (!read) return std::unexpected(std::move(read).error());
  if (read->bytes_read == size) return bytes;
  // The details are the read as recorded: the source's own text answer when
  // it gave one.
  const json::Value details =
      read->answer ? read_result_to_json(*read->answer)
                   : read_result_to_json(build_read_result(address, size, bytes, read->error));
  return fail(error_with_details(
      new_error(error_code::partial_read, std::string(session_message::partial_read)), details));
}

Result<json::Value> read_typed(MemorySession& session, std::uint64_t address,
                               std::string_view type_name, std::optional<std::uint64_t> size) {
  // An unknown name is refused with the names that exist, before anything is read.
  if (!is_scalar_type(type_name)) return fail(unsupported_scalar_error(type_name));
  std::optional<std::uint64_t> read_size = scalar_type_width(type_name);
  // The caller's size is used only for types without a width of their own. For a fixed-width type
  // it is ignored, not compared, so a differing size raises no error.
  if (!read_size) read_size = size;
  if (!read_size)
    return fail(error_code::type_invalid, std::string(session_message::variable_type_needs_size));
  KELBRIN_TRY(const std::string bytes, read_exact_bytes(session, address, *read_size));
  // Rules on the content apply only now: an odd utf16 size is refused as TYPE_SIZE after the read
  // has been charged and recorded.
  return decode_scalar_value(bytes, type_name);
}

// A listing does not hand modules to the observer; that happens only for a module looked up by
// name or touched by a read.
Result<std::vector<Module>> session_modules(MemorySession& session) {
  KELBRIN_CHECK(session.admit_operation());
  return record_outcome(session, operation_name::modules, json::Value::object(),
                        session.source().modules(),
                        [](const std::vector<Module>& list) {
                          json::Array out;
                          for (const Module& m : list) out.push_back(module_to_json(m));
                          return json::Value(std::move(out));
                        });
}

Result<Module> session_module_by_name(MemorySession& session, std::string_view name) {
  KELBRIN_CHECK(session.admit_operation());
  KELBRIN_TRY(Module module, record_outcome(session, operation_name::module,
                                            json::make_object({{"name", std::string(name)}}),
                                            session.source().module_by_name(name), module_to_json));
  // Runs after the event is written, so the look-up can fail here although the log shows it as a
  // success.
  KELBRIN_CHECK(observe_module(session, module));
  return module;
}

// Lists the modules and then looks the first match up again by name. That makes two admitted
// operations and two events, and the second step is what passes the module to the observer. The
// returned record comes from the look-up, not from the list.
Result<Module> select_client_module(MemorySession& session) {
  KELBRIN_TRY(const std::vector<Module> modules, session_modules(session));
  for (const Module& module : modules)
    if (is_client_executable_name(module.name)) return session_module_by_name(session, module.name);
  return fail(error_code::module_not_found, std::string(session_message::no_client_module));
}

Result<RegionReport> session_regions(MemorySession& session, std::uint64_t start,
                                     std::uint64_t end, std::uint64_t max_regions) {
  KELBRIN_CHECK(session.admit_operation());
  // The end is exclusive, so start == end is an empty range and is refused, as is a count of zero.
  // Admission has taken place by then, but no event is written for a refused request.
  if (start >= end || max_regions == 0 || max_regions > max_regions_per_query)
    return fail(error_code::invalid_range, std::string(session_message::invalid_regions));
  json::Value request = json::make_object(
      {{"start", address_text(start)}, {"end", address_text(end)}, {"maxRegions", max_regions}});
  return record_outcome(session, operation_name::regions, std::move(request),
                        session.source().regions(start, end, max_regions), region_report_to_json);
}

// The filters combine with "and". Committed memory is required unless the request says false,
// whereas the other three apply only when they are true: "writable": false selects nothing special
// and acts like a missing key.
bool region_matches_filter(const json::Value& request, const Region& region) {
  // On Windows the low byte of the protection holds the access mode and higher bits hold modifiers
  // such as the guard flag 0x100. Masking turns 0x104 into 0x04, which the table of writable
  // values can match.
  const std::uint32_t access = region.protect & 0xFF;
  if (boolean_member(request, "committed") != std::optional<bool>(false) &&
      region.state != platform::mem_state::commit)
    return false;
  if (boolean_member(request, "private") == std::optional<bool>(true) &&
      region.kind != platform::mem_type::private_memory)
    return false;
  if (boolean_member(request, "writable") == std::optional<bool>(true) &&
      std::find(std::begin(writable_protections), std::end(writable_protections), access) ==
          std::end(writable_protections))
    return false;
  // Execute modes start at 0x10, so a single comparison is enough: 0x20 passes and 0x04 does not.
  if (boolean_member(request, "executable") == std::optional<bool>(true) &&
      access <= last_non_executable_protection)
    return false;
  return true;
}

Result<ProcessIdentity> observe_process_identity(MemorySession& session) {
  KELBRIN_CHECK(session.admit_operation());
  KELBRIN_TRY(ProcessIdentity fresh,
              record_outcome(session, operation_name::identity, json::Value::object(),
                             session.source().identity(), runtime_process_identity_to_json));
  // On the first call nothing is held and the fresh identity is adopted without comparison. Later
  // calls must match it in instance, process id and executable hash. As this precedes the alive
  // test, a different process that has also ended is reported as changed, not as exited.
  if (const std::optional<ProcessIdentity>& held = session.held_identity()) {
    if (fresh.instance != held->instance || fresh.pid != held->pid ||
        fresh.executableSha256 != held->executableSha256)
      return fail(error_code::process_changed, std::string(session_message::process_changed));
  }
  if (!fresh.alive)
    return fail(error_code::process_exited, std::string(session_message::process_exited));
  // Reached only by a live, matching identity, so a failed check leaves the one held before in
  // place.
  session.hold_identity(fresh);
  return fresh;
}

Result<void> record_external_marker(MemorySession& session, const json::Value& request) {
  KELBRIN_CHECK(session.admit_operation());
  // The source is asked first, and its refusal returns at once without an event, unlike the
  // operations that go through record_outcome. A marker that is accepted is recorded with a null
  // result.
  KELBRIN_CHECK(session.source().external(request));
  RuntimeResult recorded = session.record(operation_name::external, request, json::Value());
  if (!recorded) return std::unexpected(std::move(recorded).error());
  return {};
}

// Admission is checked on top of the iteration budget, so a loop that ticks also stops once the
// session admits no more operations.
Result<void> tick_iteration_budget(MemorySession& session) {
  KELBRIN_CHECK(session.admit_operation());
  return session.charge_iteration();
}

Result<void> finish_session(MemorySession& session) { return session.source().finish(); }

Result<std::optional<Recording>> session_recording(const MemorySession& session) {
  const EventLog* log = session.events();
  // Not recording is a success with an empty value, which callers can tell apart from a log that
  // fails to give its recording.
  if (log == nullptr) return std::optional<Recording>();
  KELBRIN_TRY(Recording recording, log->recording());
  return std::optional<Recording>(std::move(recording));
}

}  // namespace kelbrin::runtime
