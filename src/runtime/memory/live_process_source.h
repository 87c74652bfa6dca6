// The live memory source: a running process held with query and read
// rights only, answering every source operation from the process itself.
// Nothing is ever written to it.
//
// Its identity is the pid, the instance text "<pid>:<creation FILETIME>"
// (fixed while the process is held; a reused pid has another creation
// time), whether it is alive, and its executable's path and SHA-256, taken
// at opening. Memory answers are taken fresh from the process; module file
// hashes are cached by file identity (module_file_hashes.h), and the image
// map that the per-read module-range check consults is kept for at most
// `module_map_max_age_ms` before it is taken again, so a read does not
// re-parse the whole memory map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/process.h"
#include "runtime/memory/memory_session.h"
#include "runtime/memory/memory_source.h"
#include "runtime/memory/module_file_hashes.h"
#include "runtime/operation_results.h"

namespace kelbrin::runtime {

/// Milliseconds the image map of the module-range check is reused: short
/// enough that a module loaded since is seen within a blink, long enough
/// that a burst of reads pays for one map walk.
inline constexpr std::uint64_t module_map_max_age_ms = 250;
/// Lowest address a regions walk starts at (the first 64 KiB are never mapped).
inline constexpr std::uint64_t live_regions_floor = 0x10000;
/// Address a regions walk stops at: the top of the 47-bit user space.
inline constexpr std::uint64_t live_regions_ceiling = 0x7FFFFFFF0000;

namespace error_code {
inline constexpr std::string_view region_invalid = "REGION_INVALID";
inline constexpr std::string_view native_result = "NATIVE_RESULT";
}  // namespace error_code

namespace live_message {
inline constexpr std::string_view exited_before_modules =
    "held process exited before module enumeration";
inline constexpr std::string_view exited_during_modules =
    "held process exited during module enumeration";
inline constexpr std::string_view mapping_not_advancing = "mapping query did not advance";
inline constexpr std::string_view mapping_outside_image = "mapping is outside the loaded image";
inline constexpr std::string_view region_overflow = "region overflow";
inline constexpr std::string_view query_not_advancing = "query did not advance";
inline constexpr std::string_view oversized_read = "Windows returned oversized read";
inline constexpr std::string_view path_has_no_name = "module path has no name";
inline constexpr std::string_view image_mismatch = "image allocation and loaded module differ";
}  // namespace live_message

class LiveProcessSource final : public MemorySource {
 public:
  Result<ProcessIdentity> identity() override;
  Result<std::vector<Module>> modules() override;
  Result<Module> module_by_name(std::string_view name) override;
  Result<std::optional<Module>> module_at(std::uint64_t address) override;
  Result<std::vector<Module>> modules_in_range(std::uint64_t start, std::uint64_t end) override;
  /// Hashes the files of the modules met by [start, end) that are not
  /// hashed yet, on several threads, before the reads ask for them in turn.
  void expect_reads(std::uint64_t start, std::uint64_t end) override;
  bool supports_module_ranges() const override { return true; }
  Result<RegionReport> regions(std::uint64_t start, std::uint64_t end,
                               std::uint64_t max_regions) override;
  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override;
  Result<RawRead> read_into(std::uint64_t address, std::span<char> buffer) override;
  Result<RawRead> read_into_unconfirmed(std::uint64_t address, std::span<char> buffer) override;
  std::optional<Error> confirm_reads() override { return handle_.confirm_reads(); }

  const ModuleFileHashes& hashes() const { return hashes_; }
  const ModuleFileHashes* module_file_hashes() const override { return &hashes_; }
  /// The module whose image allocation starts at `base`, hashed.
  Result<Module> module_from_allocation_base(std::uint64_t base);

 private:
  friend Result<std::unique_ptr<LiveProcessSource>> open_live_process_source(
      std::uint32_t pid, MonotonicClock clock);
  LiveProcessSource(platform::ProcessHandle handle, MonotonicClock clock)
      : handle_(std::move(handle)), clock_(std::move(clock)) {}

  struct MappedImage {
    platform::ModuleEntry entry;
    std::optional<Module> hashed;  // filled on first use
  };
  Result<std::vector<MappedImage>*> image_map();
  /// MODULE_FILE_MISMATCH when the file `path` names is no longer the
  /// image the process runs at `base`: gone, other headers (image_headers.h),
  /// marked replaced by the system, or written since the process started
  /// with other bytes in a section (image_sections.h); each pair is
  /// compared once.
  Result<void> check_image_file(const std::string& path, std::uint64_t base);
  /// The file's digest once `check_image_file` passed.
  Result<std::string> image_digest(const std::string& path, std::uint64_t base);

  platform::ProcessHandle handle_;
  MonotonicClock clock_;
  std::uint32_t pid_ = 0;
  std::string instance_;
  std::string executable_path_;
  std::string executable_sha256_;
  ModuleFileHashes hashes_;
  std::vector<MappedImage> images_;
  std::optional<std::uint64_t> images_taken_at_;
  std::vector<std::pair<std::uint64_t, std::string>> checked_images_;
};

/// Opens the process, computes its identity and hashes its executable:
/// INVALID_PID, PROCESS_OPEN_FAILED, EXE_IDENTITY_FAILED,
/// PROCESS_IDENTITY_FAILED or a hashing failure.
Result<std::unique_ptr<LiveProcessSource>> open_live_process_source(
    std::uint32_t pid, MonotonicClock clock = system_monotonic_clock());

/// A session over the held process, its time budget started now.
Result<MemorySession> open_held_process(std::uint32_t pid, SessionLimits limits,
                                        SessionClocks clocks = {});

/// The running processes with a client executable name, in snapshot order;
/// a path that cannot be queried is left empty. PROCESS_ENUM_FAILED.
Result<std::vector<ProcessCandidate>> list_client_processes();

}  // namespace kelbrin::runtime
