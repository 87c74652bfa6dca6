// The memory source interface: the one place a session's memory comes
// from. Three sources implement it here (the live process, a memory
// fixture document, a strict recording replay); every answer is a runtime
// record or one Error.
//
// A source never writes to the memory it describes. `read` answers exactly
// the requested address and size: the bytes from the start of the range,
// possibly fewer than asked (then `complete` is false and `error` may say
// why); a failure of the whole read is an Error instead. The session checks
// every answer against its request, so a source may be wrong but not
// believed.
//
// `read_into` is the same read answered into the caller's buffer, with no
// text form: a source that can fill bytes directly overrides it; the
// default answers through `read` and hands that answer back whole, so the
// session checks and records it exactly as it would a `read`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory_records.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime {

/// What a replay source holds for an aggregated call (a find): the sizes of
/// the reads it made, in order, and its recorded outcome.
struct RecordedAnswer {
  std::vector<std::uint64_t> readSizes;
  RuntimeResult response;
};

/// The answer of a read into a caller's buffer: the first `bytes_read`
/// bytes of the buffer hold the start of the range, and `error` says what
/// stopped a short read. `answer` is set only when the source answered in
/// text form (the default `read_into`, which leaves the buffer untouched);
/// the session keeps it, checked, beside the bytes it copied.
struct RawRead {
  std::uint64_t bytes_read = 0;
  std::optional<Error> error;
  std::optional<ReadResult> answer;
};

class ModuleFileHashes;

class MemorySource {
 public:
  virtual ~MemorySource() = default;

  virtual Result<ProcessIdentity> identity() = 0;
  /// Every loaded module, in the source's order.
  virtual Result<std::vector<Module>> modules() = 0;
  virtual Result<Module> module_by_name(std::string_view name) = 0;
  /// The module holding the address; none by default.
  virtual Result<std::optional<Module>> module_at(std::uint64_t address);
  /// The modules that meet [start, end); asked only when
  /// `supports_module_ranges` is true.
  virtual Result<std::vector<Module>> modules_in_range(std::uint64_t start, std::uint64_t end) = 0;
  /// A hint that reads over [start, end) follow, changing no answer: a
  /// source may prepare for them. Nothing by default.
  virtual void expect_reads(std::uint64_t start, std::uint64_t end);
  /// Whether the session checks module ranges and observes module files.
  virtual bool supports_module_ranges() const = 0;
  virtual Result<RegionReport> regions(std::uint64_t start, std::uint64_t end,
                                       std::uint64_t max_regions) = 0;
  virtual Result<ReadResult> read(std::uint64_t address, std::uint64_t size) = 0;
  /// The read of `buffer.size()` bytes at `address` into `buffer`; by
  /// default `read`, its answer handed back in `answer`.
  virtual Result<RawRead> read_into(std::uint64_t address, std::span<char> buffer);
  /// `read_into` for a caller that confirms its reads with `confirm_reads`
  /// before it trusts them (a walk of a region), which lets a live source
  /// leave out its per-read check that the process lives. The default is
  /// `read_into`.
  virtual Result<RawRead> read_into_unconfirmed(std::uint64_t address, std::span<char> buffer) {
    return read_into(address, buffer);
  }
  /// Nothing when every read so far was of the process; else the error the
  /// unconfirmed reads since the caller's last confirmation must carry
  /// instead of their bytes. Nothing by default.
  virtual std::optional<Error> confirm_reads() { return std::nullopt; }
  /// Reports a source that was not used up as expected; success by default.
  virtual Result<void> finish();
  /// A recorded answer for an aggregated call; none by default.
  virtual Result<std::optional<RecordedAnswer>> recorded_response(std::string_view operation,
                                                                  const json::Value& request);
  /// One external marker of a script run; accepted by default.
  virtual Result<void> external(const json::Value& request);
  /// The digests of the module files this source hashed, for a retention
  /// that would otherwise hash them again; none by default. Lives as long
  /// as the source.
  virtual const ModuleFileHashes* module_file_hashes() const { return nullptr; }
};

}  // namespace kelbrin::runtime
