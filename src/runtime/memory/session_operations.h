// The operations through which the program touches memory: metered reads
// (plain, into a caller's buffer, complete, typed), module listings and
// look-ups with module-file observation, the choice of the client module,
// region listings and their filter, the held-identity check, external
// markers, iteration ticks and the session's recording.
//
// Each metered operation is admitted first (memory_session.h), then checks
// its own bounds, calls the source, records one event with the outcome
// (also a failure) and only then checks the answer. A failure never undoes
// a counter that already moved nor removes a recorded event.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"
#include "runtime/memory_records.h"
#include "runtime/process_records.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime {

/// Regions one query may ask for at most.
inline constexpr std::uint64_t max_regions_per_query = 100000;

namespace error_code {
inline constexpr std::string_view module_address_mismatch = "MODULE_ADDRESS_MISMATCH";
inline constexpr std::string_view partial_read = "PARTIAL_READ";
inline constexpr std::string_view module_observer_identity_required =
    "MODULE_OBSERVER_IDENTITY_REQUIRED";
inline constexpr std::string_view process_changed = "PROCESS_CHANGED";
inline constexpr std::string_view process_exited = "PROCESS_EXITED";
inline constexpr std::string_view module_not_found = "MODULE_NOT_FOUND";
inline constexpr std::string_view invalid_range = "INVALID_RANGE";
}  // namespace error_code

namespace session_message {
inline constexpr std::string_view invalid_read = "invalid read range/size";
inline constexpr std::string_view module_range_mismatch =
    "range lookup did not return an intersecting module";
inline constexpr std::string_view different_request = "source returned different request";
inline constexpr std::string_view partial_read = "read did not cover requested bytes";
inline constexpr std::string_view variable_type_needs_size = "variable type needs size";
inline constexpr std::string_view observer_identity_required =
    "validate the held process before observing module files";
inline constexpr std::string_view changed_before_retention =
    "process identity changed before module retention";
inline constexpr std::string_view no_client_module = "no WoW client module loaded";
inline constexpr std::string_view invalid_regions = "invalid region range/count";
inline constexpr std::string_view process_changed = "process instance or executable changed";
inline constexpr std::string_view process_exited = "held process exited";
}  // namespace session_message

/// One metered read; an incomplete read is a success here.
Result<ReadResult> session_read(MemorySession& session, std::uint64_t address, std::uint64_t size);
/// One metered read of `buffer.size()` bytes into `buffer`, admitted,
/// charged, checked and recorded exactly as `session_read` (the same event,
/// whose text form is made only while the session records). The bytes read
/// fill the start of the buffer; an incomplete read is a success here. A
/// source's text answer comes back in `answer`, checked.
/// With `confirmed` false, a session that does not record reads through
/// the source's unconfirmed path: the caller asks `session_confirm_reads`
/// before it trusts the bytes (a recorded read is always confirmed, since
/// its event is written at once).
Result<RawRead> session_read_into(MemorySession& session, std::uint64_t address,
                                  std::span<char> buffer, bool confirmed = true);
/// The source's `confirm_reads`: nothing when the reads so far were of the
/// process, else the error the unconfirmed ones must carry.
std::optional<Error> session_confirm_reads(MemorySession& session);
/// Exactly `size` bytes, or PARTIAL_READ with the read result as details.
Result<std::string> read_exact_bytes(MemorySession& session, std::uint64_t address,
                                     std::uint64_t size);
/// A decoded scalar; the type's width wins over a given size.
Result<json::Value> read_typed(MemorySession& session, std::uint64_t address,
                               std::string_view type_name, std::optional<std::uint64_t> size);

Result<std::vector<Module>> session_modules(MemorySession& session);
Result<Module> session_module_by_name(MemorySession& session, std::string_view name);
/// The first listed module with a client executable name.
Result<Module> select_client_module(MemorySession& session);

Result<RegionReport> session_regions(MemorySession& session, std::uint64_t start,
                                     std::uint64_t end, std::uint64_t max_regions);
/// The regions request's filter (`committed`, `private`, `writable`,
/// `executable`, booleans only).
bool region_matches_filter(const json::Value& request, const Region& region);

/// Checks the source's identity against the held one and holds it.
Result<ProcessIdentity> observe_process_identity(MemorySession& session);
Result<void> record_external_marker(MemorySession& session, const json::Value& request);
Result<void> tick_iteration_budget(MemorySession& session);

/// Ends a run over the session: the source's end check (a replay reports
/// a divergence or events left unconsumed). No admission, no event. Every
/// run served from a recording ends here and fails on its error.
Result<void> finish_session(MemorySession& session);

/// The session's events as a recording; none while not recording. A log
/// that passed its bounds answers its RECORDING_LIMIT error.
Result<std::optional<Recording>> session_recording(const MemorySession& session);

}  // namespace kelbrin::runtime
