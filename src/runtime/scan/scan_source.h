// What the scans ask of a memory session: region listings, metered reads,
// loop steps, identity observations, the result and read-size limits and
// the event log. The session adapter implements it over the held session;
// tests implement it over an in-memory address space.
//
// Every call is metered by the implementation exactly as the session meters
// it: a read is charged before it is made, a refused read is an error, and
// an unreadable part of a range is no error but a short read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "runtime/event_log.h"
#include "runtime/memory/memory_session.h"
#include "runtime/memory_records.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime::scan {

/// The bytes of one read: a prefix of the requested range, and what stopped
/// it early when it is shorter than asked (and a source's text answer, when
/// it gave one).
using ChunkRead = RawRead;

class ScanSource {
 public:
  virtual ~ScanSource() = default;

  /// The regions meeting [start, end) in ascending order.
  virtual Result<RegionReport> regions(std::uint64_t start, std::uint64_t end,
                                       std::uint64_t max_regions) = 0;
  /// One metered read, answered as the session's read result.
  virtual Result<ReadResult> read(std::uint64_t address, std::uint64_t size) = 0;
  /// One metered read whose payload is appended to `bytes`. The default
  /// goes through `read` and checks the payload.
  virtual Result<ChunkRead> read_into(std::uint64_t address, std::uint64_t size,
                                      std::string& bytes);
  /// `read_into` whose bytes the caller trusts only after `confirm_reads`
  /// (a walk confirms once per region, not once per chunk). The default
  /// is `read_into`.
  virtual Result<ChunkRead> read_into_unconfirmed(std::uint64_t address, std::uint64_t size,
                                                  std::string& bytes) {
    return read_into(address, size, bytes);
  }
  /// Nothing when the reads so far were of the process; else the error the
  /// unconfirmed reads since the last confirmation carry instead of their
  /// bytes. Nothing by default.
  virtual std::optional<Error> confirm_reads() { return std::nullopt; }
  /// A hint that reads over [start, end) follow; changes no answer.
  virtual void expect_reads(std::uint64_t, std::uint64_t) {}
  /// Counts one step of a bounded loop.
  virtual Result<void> tick_iteration() = 0;
  /// The process as observed now (the first observation is held).
  virtual Result<ProcessIdentity> observe_identity() = 0;
  /// The session's cap on the hits of one search.
  virtual std::uint64_t max_results() const = 0;
  /// The session's largest single read.
  virtual std::uint64_t max_read_size() const = 0;
  /// Bytes the session's read budget still admits (2^64 - 1 when unbounded).
  virtual std::uint64_t remaining_read_bytes() const { return ~std::uint64_t{0}; }
  /// The session's event list, or nullptr when it does not record.
  virtual EventLog* event_log() = 0;
};

/// The scans' view of a held memory session: every call goes through the
/// session's metered operations.
class SessionScanSource final : public ScanSource {
 public:
  explicit SessionScanSource(MemorySession& session) : session_(session) {}
  Result<RegionReport> regions(std::uint64_t start, std::uint64_t end,
                               std::uint64_t max_regions) override;
  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override;
  /// Reads straight into `bytes` through the session's raw path: no text
  /// form, and no allocation once `bytes` has the capacity.
  Result<ChunkRead> read_into(std::uint64_t address, std::uint64_t size,
                              std::string& bytes) override;
  Result<ChunkRead> read_into_unconfirmed(std::uint64_t address, std::uint64_t size,
                                          std::string& bytes) override;
  std::optional<Error> confirm_reads() override;
  /// Lets the source prepare when the session observes the modules read.
  void expect_reads(std::uint64_t start, std::uint64_t end) override;
  Result<void> tick_iteration() override;
  Result<ProcessIdentity> observe_identity() override;
  std::uint64_t max_results() const override { return session_.limits().maxResults; }
  std::uint64_t max_read_size() const override { return session_.limits().maxReadSize; }
  std::uint64_t remaining_read_bytes() const override {
    const std::uint64_t used = session_.bytes();
    const std::uint64_t cap = session_.limits().maxBytes;
    return used >= cap ? 0 : cap - used;
  }
  EventLog* event_log() override { return session_.events(); }

 private:
  MemorySession& session_;
};

/// Exactly `size` bytes through one read; PARTIAL_READ with the read result
/// as details when the read is short.
Result<std::string> read_exact_bytes(ScanSource& source, std::uint64_t address, std::uint64_t size);

/// True for the budget refusals that end a walk early instead of failing it.
bool is_budget_error(const Error& error);

}  // namespace kelbrin::runtime::scan
