#include "runtime/memory/live_process_source.h"

#include <algorithm>
#include <limits>
#include <span>

#include "core/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/os_error.h"
#include "runtime/memory/client_names.h"
#include "runtime/memory/image_headers.h"
#include "runtime/memory/image_sections.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime {

namespace {

/// Mask of the protections that allow reading.
constexpr std::uint32_t readable_protections = 0xEE;

std::string instance_text(std::uint32_t pid, std::uint64_t creation_time) {
  return std::to_string(pid) + ":" + std::to_string(creation_time);
}

/// The final component of a path (separators \ and /); none for a bare
/// root, a prefix or a path ending in "..".
std::optional<std::string> final_component(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == ".." || name.ends_with(':')) return std::nullopt;
  return std::string(name);
}

bool is_readable(const platform::RegionInfo& info) {
  return info.state == platform::mem_state::commit &&
         (info.protect & (platform::page_protection::noaccess | platform::page_protection::guard)) == 0 &&
         (info.protect & readable_protections) != 0;
}

Region region_of(const platform::RegionInfo& info) {
  return Region{info.base, info.size, info.state, info.protect, info.type, is_readable(info)};
}

}  // namespace

Result<std::unique_ptr<LiveProcessSource>> open_live_process_source(std::uint32_t pid,
                                                                    MonotonicClock clock) {
  KELBRIN_TRY(platform::ProcessHandle handle, platform::ProcessHandle::open(pid));
  auto source = std::unique_ptr<LiveProcessSource>(
      new LiveProcessSource(std::move(handle), std::move(clock)));
  source->pid_ = pid;
  KELBRIN_TRY(source->executable_path_, source->handle_.image_path());
  // The main image's base, for the check that its file is still the
  // running image; a process whose modules cannot be listed is hashed as
  // it is (the listing's failure meets later reads).
  std::optional<std::uint64_t> main_base;
  if (Result<std::vector<platform::ModuleEntry>> listed = source->handle_.modules();
      listed && !listed->empty() &&
      listed->front().path.size() == source->executable_path_.size() &&
      ascii_equal_ignore_case(listed->front().path, source->executable_path_)) {
    main_base = listed->front().base;
  }
  if (main_base) {
    KELBRIN_TRY(source->executable_sha256_,
                source->image_digest(source->executable_path_, *main_base));
  } else {
    KELBRIN_TRY(const std::optional<platform::FileAttributes> present,
                platform::file_attributes(source->executable_path_, platform::LinkMode::follow));
    if (!present) {
      return fail(module_file_mismatch(
          source->executable_path_, 0,
          {HeaderDifference{"file", "the file the process was started from", "deleted"}},
          image_header_message::deleted));
    }
    KELBRIN_TRY(source->executable_sha256_, source->hashes_.hash(source->executable_path_));
  }
  KELBRIN_TRY(const std::uint64_t created, source->handle_.creation_time());
  source->instance_ = instance_text(pid, created);
  return source;
}

Result<MemorySession> open_held_process(std::uint32_t pid, SessionLimits limits,
                                        SessionClocks clocks) {
  KELBRIN_TRY(std::unique_ptr<LiveProcessSource> source,
              open_live_process_source(pid, clocks.monotonic));
  return MemorySession(std::move(source), limits, std::move(clocks));
}

Result<std::vector<ProcessCandidate>> list_client_processes() {
  KELBRIN_TRY(const std::vector<platform::ProcessEntry> entries, platform::list_processes());
  std::vector<ProcessCandidate> candidates;
  for (const platform::ProcessEntry& entry : entries) {
    if (!is_client_executable_name(entry.name)) continue;
    candidates.push_back(ProcessCandidate{
        entry.pid, entry.name, platform::query_process_image_path(entry.pid).value_or("")});
  }
  return candidates;
}

Result<ProcessIdentity> LiveProcessSource::identity() {
  KELBRIN_TRY(const bool alive, handle_.is_alive());
  KELBRIN_TRY(const std::uint64_t created, handle_.creation_time());
  return ProcessIdentity{pid_, instance_text(pid_, created), alive, executable_path_,
                         executable_sha256_};
}

Result<std::vector<Module>> LiveProcessSource::modules() {
  KELBRIN_TRY(const ProcessIdentity before, identity());
  if (!before.alive)
    return fail(error_code::process_exited, std::string(live_message::exited_before_modules));
  Result<std::vector<platform::ModuleEntry>> entries = handle_.modules();
  std::vector<Module> modules;
  if (entries) {
    for (platform::ModuleEntry& e : *entries) {
      const bool main = e.path.size() == executable_path_.size() &&
                        ascii_equal_ignore_case(e.path, executable_path_);
      modules.push_back(Module{std::move(e.name), e.base, e.size, std::move(e.path),
                               main ? executable_sha256_ : std::string()});
    }
  }
  KELBRIN_TRY(const ProcessIdentity after, identity());
  if (!after.alive)
    return fail(error_code::process_exited, std::string(live_message::exited_during_modules));
  if (!entries) return std::unexpected(std::move(entries).error());
  return modules;
}

Result<Module> LiveProcessSource::module_by_name(std::string_view name) {
  KELBRIN_TRY(std::vector<Module> all, modules());
  for (Module& m : all) {
    if (m.name.size() != name.size() || !ascii_equal_ignore_case(m.name, name)) continue;
    KELBRIN_TRY(m.executableSha256, image_digest(m.path, m.base));
    return std::move(m);
  }
  return fail(error_code::module_not_found, std::string(name));
}

Result<Module> LiveProcessSource::module_from_allocation_base(std::uint64_t base) {
  KELBRIN_TRY(platform::ModuleEntry entry, handle_.module_at_allocation_base(base));
  KELBRIN_TRY(std::string sha, image_digest(entry.path, entry.base));
  std::optional<std::string> name = final_component(entry.path);
  if (!name)
    return fail(platform::error_code::module_path_failed, std::string(live_message::path_has_no_name));
  if (entry.base != base || entry.size == 0)
    return fail(error_code::module_address_mismatch, std::string(live_message::image_mismatch));
  return Module{std::move(*name), entry.base, entry.size, std::move(entry.path), std::move(sha)};
}

Result<void> LiveProcessSource::check_image_file(const std::string& path, std::uint64_t base) {
  const auto key = std::make_pair(base, path);
  if (std::find(checked_images_.begin(), checked_images_.end(), key) != checked_images_.end())
    return {};
  // A file gone from disk proves nothing of the image the process runs.
  KELBRIN_TRY(const std::optional<platform::FileAttributes> attributes,
              platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) {
    return fail(module_file_mismatch(
        path, base, {HeaderDifference{"file", "the file the process mapped", "deleted"}},
        image_header_message::deleted));
  }
  std::vector<std::uint8_t> running(image_header_bytes);
  const platform::ReadOutcome read =
      handle_.read(base, std::as_writable_bytes(std::span<std::uint8_t>(running)));
  running.resize(std::min(read.bytes_read, running.size()));
  // An image whose first page cannot be read, or that holds no headers we
  // know, cannot be compared; its digest stands as the file's.
  const std::optional<ImageHeaders> ran = parse_image_headers(running);
  std::optional<platform::File> file;
  std::vector<std::uint8_t> file_headers;
  if (ran) {
    KELBRIN_TRY(file, platform::File::open_read_regular(path));
    std::optional<ImageHeaders> on_disk;
    if (file) {
      KELBRIN_TRY(file_headers, platform::read_file_prefix_bytes(*file, image_header_bytes));
      on_disk = parse_image_headers(file_headers);
    }
    const std::vector<HeaderDifference> differences = header_differences(*ran, on_disk);
    if (!differences.empty()) return fail(module_file_mismatch(path, base, differences));
  }
  // Headers alike can still hold other code (a rebuild of the same layout
  // with a fixed timestamp). A file written since the process started (over
  // itself in place, which keeps its path and its identity, or put there
  // anew) is compared section by section with the image (image_sections.h).
  // The process's creation time is never later than its start, so no such
  // write is missed.
  std::optional<platform::ModuleEntry> mapped;
  if (Result<platform::ModuleEntry> entry = handle_.module_at_allocation_base(base)) {
    mapped = std::move(*entry);
  }
  KELBRIN_TRY(const std::uint64_t created, handle_.creation_time());
  const std::uint64_t changed = std::max(attributes->change_time, attributes->last_write_time);
  const bool comparable = ran && ran->format == ImageHeaders::Format::pe && file;
  // A file put there anew is the running module when its bytes are: the
  // process maps the file it started from, whatever now holds the path.
  const bool replaced = mapped && mapped->file_replaced;
  if (replaced && !comparable) {
    return fail(module_file_mismatch(
        path, base, {HeaderDifference{"file", "the file the process mapped", "deleted or replaced"}}));
  }
  const bool written = changed >= created;
  if (comparable && (replaced || written)) {
    const ImageBytes from_process = [&](std::uint64_t rva, std::span<std::uint8_t> out) -> Result<std::size_t> {
      if (rva > u64_max - base) return std::size_t{0};
      return handle_.read(base + rva, std::as_writable_bytes(out)).bytes_read;
    };
    const ImageBytes from_file = [&](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<std::size_t> {
      std::size_t got = 0;
      while (got < out.size()) {
        KELBRIN_TRY(const std::size_t n, file->read_at(offset + got, std::as_writable_bytes(out.subspan(got))));
        if (n == 0) break;
        got += n;
      }
      return got;
    };
    KELBRIN_TRY(const std::optional<HeaderDifference> differs,
                image_section_difference(file_headers, from_process, from_file));
    if (differs) return fail(module_file_mismatch(path, base, {*differs}, image_header_message::written));
    // Pages the process maps straight from a file written over in place show
    // the new bytes, so they match it whatever the process started with:
    // what they hold is unproven.
    if (!replaced && mapped) {
      // Where the system lists no views, a loader that maps page-aligned
      // sections from the file (Wine, seen from Windows) is known by the
      // sections themselves.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> views = mapped->file_views;
      if (mapped->maps_aligned_sections) {
        for (const auto& [start, end] : page_aligned_section_ranges(file_headers, platform::image_view_page_bytes))
          views.emplace_back(base + start, base + end);
      }
      for (const auto& [start, end] : compared_section_ranges(file_headers)) {
        for (const auto& [view_start, view_end] : views) {
          if (view_start - base < end && start < view_end - base) {
            return fail(module_file_mismatch(
                path, base,
                {HeaderDifference{"file", "sections mapped from the file itself",
                                  "written over in place after the process started"}},
                image_header_message::written_in_place));
          }
        }
      }
    }
  }
  if (checked_images_.size() >= max_module_hash_entries) checked_images_.clear();
  checked_images_.push_back(key);
  return {};
}

Result<std::string> LiveProcessSource::image_digest(const std::string& path, std::uint64_t base) {
  KELBRIN_CHECK(check_image_file(path, base));
  return hashes_.hash(path);
}

Result<std::optional<Module>> LiveProcessSource::module_at(std::uint64_t address) {
  Result<platform::RegionInfo> info = handle_.query_region(address);
  if (!info || info->type != platform::mem_type::image) return std::optional<Module>();
  KELBRIN_TRY(Module module, module_from_allocation_base(info->allocation_base));
  return std::optional<Module>(std::move(module));
}

Result<std::vector<LiveProcessSource::MappedImage>*> LiveProcessSource::image_map() {
  const std::uint64_t now = clock_();
  const bool fresh = images_taken_at_ && now >= *images_taken_at_ &&
                     (now - *images_taken_at_) / platform::nanos_per_milli <= module_map_max_age_ms;
  if (!fresh) {
    KELBRIN_TRY(std::vector<platform::ModuleEntry> entries, handle_.modules());
    std::sort(entries.begin(), entries.end(),
              [](const platform::ModuleEntry& a, const platform::ModuleEntry& b) { return a.base < b.base; });
    images_.clear();
    for (platform::ModuleEntry& e : entries) images_.push_back(MappedImage{std::move(e), std::nullopt});
    images_taken_at_ = now;
  }
  return &images_;
}

Result<std::vector<Module>> LiveProcessSource::modules_in_range(std::uint64_t start,
                                                                std::uint64_t end) {
  KELBRIN_TRY(std::vector<MappedImage>* images, image_map());
  std::vector<Module> met;
  for (MappedImage& image : *images) {
    const platform::ModuleEntry& e = image.entry;
    if (e.size == 0 || e.base > u64_max - e.size) continue;
    if (e.base >= end || e.base + e.size <= start) continue;
    if (!image.hashed) {
      KELBRIN_TRY(std::string sha, image_digest(e.path, e.base));
      std::optional<std::string> name = final_component(e.path);
      if (!name)
        return fail(platform::error_code::module_path_failed,
                    std::string(live_message::path_has_no_name));
      image.hashed = Module{std::move(*name), e.base, e.size, e.path, std::move(sha)};
    }
    met.push_back(*image.hashed);
  }
  return met;
}

void LiveProcessSource::expect_reads(std::uint64_t start, std::uint64_t end) {
  Result<std::vector<MappedImage>*> images = image_map();
  if (!images) return;  // the reads meet the failure themselves
  std::vector<std::string> paths;
  for (const MappedImage& image : **images) {
    const platform::ModuleEntry& e = image.entry;
    if (image.hashed || e.size == 0 || e.base > u64_max - e.size) continue;
    if (e.base < end && e.base + e.size > start) paths.push_back(e.path);
  }
  if (paths.size() > 1) hashes_.hash_ahead(paths);
}

Result<RegionReport> LiveProcessSource::regions(std::uint64_t start, std::uint64_t end,
                                                std::uint64_t max_regions) {
  RegionReport report;
  report.start = start;
  report.end = std::min(end, live_regions_ceiling);
  std::uint64_t cursor = std::max(start, live_regions_floor);
  // The platform's own message says why (the process is gone, ...).
  auto query_failed = [&](Error cause) {
    json::Object details;
    details.set("address", address_text(cursor));
    details.set("regions", regions_to_json(report.regions));
    return fail(error_with_details(new_error(platform::error_code::region_query_failed, std::move(cause.message)),
                                   json::Value(std::move(details))));
  };
  // One view of the map answers the whole walk.
  std::optional<platform::RegionMap> map;
  while (cursor < report.end && report.regions.size() < max_regions) {
    if (!map) {
      Result<platform::RegionMap> taken = handle_.region_map();
      if (!taken) return query_failed(std::move(taken).error());
      map.emplace(std::move(*taken));
    }
    Result<platform::RegionInfo> info = map->query(cursor);
    if (!info) return query_failed(std::move(info).error());
    if (info->base > u64_max - info->size)
      return fail(error_code::region_invalid, std::string(live_message::region_overflow));
    const std::uint64_t entry_end = info->base + info->size;
    if (entry_end <= cursor)
      return fail(error_code::region_invalid, std::string(live_message::query_not_advancing));
    report.regions.push_back(region_of(*info));
    cursor = entry_end;
  }
  report.nextAddress = cursor;
  report.truncated = cursor < report.end;
  return report;
}

Result<ReadResult> LiveProcessSource::read(std::uint64_t address, std::uint64_t size) {
  std::string buffer;
  Result<RawRead> raw = RawRead{};
  buffer.resize_and_overwrite(size, [&](char* data, std::size_t) {
    raw = read_into(address, std::span<char>(data, size));
    return raw ? static_cast<std::size_t>(raw->bytes_read) : std::size_t{0};
  });
  if (!raw) return std::unexpected(std::move(raw).error());
  return build_read_result(address, size, buffer, std::move(raw->error));
}

Result<RawRead> LiveProcessSource::read_into(std::uint64_t address, std::span<char> buffer) {
  platform::ReadOutcome outcome = handle_.read(address, std::as_writable_bytes(buffer));
  if (outcome.bytes_read > buffer.size())
    return fail(error_code::native_result, std::string(live_message::oversized_read));
  return RawRead{outcome.bytes_read, std::move(outcome.error), std::nullopt};
}

Result<RawRead> LiveProcessSource::read_into_unconfirmed(std::uint64_t address, std::span<char> buffer) {
  platform::ReadOutcome outcome = handle_.read_unconfirmed(address, std::as_writable_bytes(buffer));
  if (outcome.bytes_read > buffer.size())
    return fail(error_code::native_result, std::string(live_message::oversized_read));
  return RawRead{outcome.bytes_read, std::move(outcome.error), std::nullopt};
}

}  // namespace kelbrin::runtime
