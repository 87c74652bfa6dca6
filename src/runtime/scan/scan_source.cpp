/*
 * Adapts a memory session to the reads the scans make, with two routes for a chunk. The plain
 * route goes through `read`, decodes the payload and appends it; the raw route lets the session
 * write straight into the tail of the caller's buffer. Session sources take the raw route for
 * sizes from 1 to `max_read_size()` and the plain one otherwise. Bytes from unconfirmed chunks may
 * be relied on only after `confirm_reads`.
 */
#include "runtime/scan/scan_source.h"

#include <span>

#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"

namespace kelbrin::runtime::scan {

Result<ChunkRead> ScanSource::read_into(std::uint64_t address, std::uint64_t size,
                                        std::string& bytes) {
  // Both steps that can fail come before the append, so on an error `bytes` keeps what it held.
  KELBRIN_TRY(ReadResult result, read(address, size));
  KELBRIN_TRY(std::string payload, decode_read_payload(result));
  bytes += payload;
  return ChunkRead{payload.size(), std::move(result.error), std::nullopt};
}

Result<RegionReport> SessionScanSource::regions(std::uint64_t start, std::uint64_t end,
                                                std::uint64_t max_regions) {
  return session_regions(session_, start, end, max_regions);
}

Result<ReadResult> SessionScanSource::read(std::uint64_t address, std::uint64_t size) {
  return session_read(session_, address, size);
}

namespace {

Result<ChunkRead> session_chunk(MemorySession& session, std::uint64_t address, std::uint64_t size,
                                std::string& bytes, bool confirmed) {
  const std::size_t carry = bytes.size();
  Result<RawRead> read = ChunkRead{};
  // The callback returns the final length, so the buffer is trimmed to what arrived: with 100
  // bytes carried, 50 asked and 30 read it ends at 130, and a failed read brings it back to 100.
  // The outcome itself leaves through the captured `read`.
  bytes.resize_and_overwrite(carry + size, [&](char* data, std::size_t) {
    read = session_read_into(session, address, std::span<char>(data + carry, size), confirmed);
    return carry + (read ? static_cast<std::size_t>(read->bytes_read) : 0);
  });
  return read;
}

}  // namespace

Result<ChunkRead> SessionScanSource::read_into(std::uint64_t address, std::uint64_t size,
                                               std::string& bytes) {
  // A size the session refuses never sizes the buffer: the plain path
  // reports it.
  if (size == 0 || size > max_read_size()) return ScanSource::read_into(address, size, bytes);
  return session_chunk(session_, address, size, bytes, true);
}

Result<ChunkRead> SessionScanSource::read_into_unconfirmed(std::uint64_t address, std::uint64_t size,
                                                           std::string& bytes) {
  if (size == 0 || size > max_read_size()) return ScanSource::read_into(address, size, bytes);
  return session_chunk(session_, address, size, bytes, false);
}

std::optional<Error> SessionScanSource::confirm_reads() { return session_confirm_reads(session_); }

void SessionScanSource::expect_reads(std::uint64_t start, std::uint64_t end) {
  // Module files are hashed for reads only where the session observes them.
  MemorySource& source = session_.source();
  if (session_.has_module_observer() && source.supports_module_ranges()) {
    source.expect_reads(start, end);
  }
}

Result<void> SessionScanSource::tick_iteration() { return tick_iteration_budget(session_); }

Result<ProcessIdentity> SessionScanSource::observe_identity() {
  return observe_process_identity(session_);
}

Result<std::string> read_exact_bytes(ScanSource& source, std::uint64_t address,
                                     std::uint64_t size) {
  KELBRIN_TRY(ReadResult result, source.read(address, size));
  // A short read is a success as far as `read` is concerned, so completeness is tested here and
  // the partial result travels in the error's details.
  if (!result.complete) {
    return fail(error_with_details(new_error(kelbrin::runtime::error_code::partial_read,
                                             std::string(session_message::partial_read)),
                                   read_result_to_json(result)));
  }
  return decode_read_payload(result);
}

// Matches by suffix, so any error code ending in BUDGET counts, whatever precedes it.
bool is_budget_error(const Error& error) { return error.code.ends_with("BUDGET"); }

}  // namespace kelbrin::runtime::scan
