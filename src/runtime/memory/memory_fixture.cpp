#include "runtime/memory/memory_fixture.h"

#include <algorithm>
#include <limits>

#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "platform/memory.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/runtime_address.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime {

namespace {

Error migration_required(const json::Value& document) {
  const json::Value* schema = document.is_object() ? document.find("schema") : nullptr;
  json::Object details;
  details.set("schema", schema != nullptr ? *schema : json::Value());
  details.set("nextAction", std::string(fixture_message::migration_next_action));
  return error_with_details(new_error(error_code::asset_migration_required,
                                      std::string(fixture_message::migration_required)),
                            json::Value(std::move(details)));
}

/// Address and bytes of one segment or mutation element.
Result<std::pair<std::uint64_t, std::string>> placed_bytes(const json::Value& element) {
  const json::Value* address = element.find("address");
  KELBRIN_TRY(const std::uint64_t at, parse_unsigned(address ? *address : json::Value()));
  const json::Value* data = element.find("dataHex");
  KELBRIN_TRY(std::string bytes, hex_bytes_from_json(data ? *data : json::Value()));
  return std::pair{at, std::move(bytes)};
}

template <class T>
Result<T> read_member(const json::Value& document, std::string_view key,
                      json::ReadResult<T> (*reader)(json::Value)) {
  const json::Value* member = document.find(key);
  auto read = reader(member ? *member : json::Value());
  if (!read) return fail(json::error_from_json(read.error()));
  return std::move(*read);
}

/// Unreadable stretches as disjoint [start, end) intervals, ascending.
struct Interval {
  std::uint64_t start;
  std::uint64_t end;
};

std::vector<Interval> unreadable_intervals(const std::vector<Region>& regions) {
  std::vector<Interval> spans;
  for (const Region& r : regions)
    if (!r.readable && r.size != 0) spans.push_back({r.base, saturating_add(r.base, r.size)});
  std::sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
  std::vector<Interval> merged;
  for (const Interval& s : spans) {
    if (!merged.empty() && s.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, s.end);
    else
      merged.push_back(s);
  }
  return merged;
}

}  // namespace

std::vector<Region> derive_fixture_regions(const std::map<std::uint64_t, std::string>& segments) {
  std::vector<Region> regions;
  for (const auto& [start, bytes] : segments) {
    const std::uint64_t end = saturating_add(start, bytes.size());
    if (!regions.empty()) {
      Region& last = regions.back();
      const std::uint64_t last_end = saturating_add(last.base, last.size);
      if (start <= last_end) {
        last.size = std::max(last_end, end) - last.base;
        continue;
      }
    }
    // A derived region: committed, private, read-write memory.
    regions.push_back(Region{start, bytes.size(), platform::mem_state::commit,
                             platform::page_protection::readwrite,
                             platform::mem_type::private_memory, true});
  }
  return regions;
}

Result<std::unique_ptr<MemoryFixture>> load_memory_fixture(const json::Value& document) {
  const json::Value* schema = document.is_object() ? document.find("schema") : nullptr;
  if (schema == nullptr || !schema->is_string() || schema->as_string() != memory_fixture_schema)
    return fail(migration_required(document));
  KELBRIN_CHECK(schema::validate_document(document, memory_fixture_kind));

  auto fixture = std::unique_ptr<MemoryFixture>(new MemoryFixture());
  const json::Value* segments = document.find("segments");
  if (segments == nullptr || !segments->is_array())
    return fail(error_code::fixture_invalid, std::string(fixture_message::needs_segments));
  for (const json::Value& element : segments->as_array()) {
    KELBRIN_TRY(auto placed, placed_bytes(element));
    fixture->segments_[placed.first] = std::move(placed.second);
  }
  KELBRIN_TRY(fixture->modules_, read_member(document, "modules", &modules_from_json));
  fixture->regions_ = derive_fixture_regions(fixture->segments_);
  KELBRIN_TRY(fixture->identity_, read_member(document, "identity", &process_identity_from_json));
  if (document.find("regions") != nullptr) {
    KELBRIN_TRY(fixture->regions_, read_member(document, "regions", &regions_from_json));
  }
  const json::Value* mutations = document.find("mutations");
  if (mutations != nullptr && mutations->is_array()) {
    for (const json::Value& element : mutations->as_array()) {
      const json::Value* read = element.find("read");
      KELBRIN_TRY(const std::uint64_t read_number,
                  parse_u64_within_limit(read ? *read : json::Value(), u64_max));
      KELBRIN_TRY(auto placed, placed_bytes(element));
      fixture->mutations_[read_number].push_back({placed.first, std::move(placed.second)});
    }
  }
  return fixture;
}

Result<Module> MemoryFixture::module_by_name(std::string_view name) {
  for (const Module& m : modules_)
    if (m.name.size() == name.size() && ascii_equal_ignore_case(m.name, name)) return m;
  return fail(error_code::module_not_found, std::string(name));
}

Result<std::vector<Module>> MemoryFixture::modules_in_range(std::uint64_t start, std::uint64_t end) {
  std::vector<Module> met;
  for (const Module& m : modules_) {
    if (m.base >= end || m.base > u64_max - m.size) continue;
    if (m.base + m.size > start) met.push_back(m);
  }
  return met;
}

Result<RegionReport> MemoryFixture::regions(std::uint64_t start, std::uint64_t end,
                                            std::uint64_t max_regions) {
  RegionReport report;
  report.start = start;
  report.end = end;
  for (const Region& r : regions_)
    if (r.base < end && start < saturating_add(r.base, r.size)) report.regions.push_back(r);
  std::stable_sort(report.regions.begin(), report.regions.end(),
                   [](const Region& a, const Region& b) { return a.base < b.base; });
  if (report.regions.size() > max_regions) {
    report.regions.resize(max_regions);
    report.truncated = true;
    const Region& last = report.regions.back();
    report.nextAddress = saturating_add(last.base, last.size);
  } else {
    report.nextAddress = end;
  }
  return report;
}

Result<ReadResult> MemoryFixture::read(std::uint64_t address, std::uint64_t size) {
  std::string out;
  RawRead raw;
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    raw = *read_into(address, std::span<char>(data, size));
    return static_cast<std::size_t>(raw.bytes_read);
  });
  return build_read_result(address, size, out, std::move(raw.error));
}

Result<RawRead> MemoryFixture::read_into(std::uint64_t address, std::span<char> buffer) {
  read_counter_ += 1;
  if (auto due = mutations_.find(read_counter_); due != mutations_.end()) {
    for (const Patch& patch : due->second) segments_[patch.address] = patch.bytes;
  }
  const std::vector<Interval> unreadable = unreadable_intervals(regions_);

  const std::uint64_t size = buffer.size();
  std::uint64_t pos = address;
  std::uint64_t remaining = size;
  bool stopped = false;
  while (remaining > 0) {
    // The first unreadable interval that ends after pos.
    auto blocked = std::upper_bound(unreadable.begin(), unreadable.end(), pos,
                                    [](std::uint64_t a, const Interval& s) { return a < s.end; });
    if (blocked != unreadable.end() && blocked->start <= pos) {
      stopped = true;
      break;
    }
    // The supplier: greatest start at or below pos whose bytes reach pos.
    auto above = segments_.upper_bound(pos);
    auto supplier = segments_.end();
    for (auto it = above; it != segments_.begin();) {
      --it;
      if (pos - it->first < it->second.size()) {
        supplier = it;
        break;
      }
    }
    if (supplier == segments_.end()) {
      stopped = true;
      break;
    }
    std::uint64_t run = supplier->second.size() - (pos - supplier->first);
    // A later segment with bytes takes over at its start.
    for (auto next = above; next != segments_.end(); ++next) {
      if (next->second.empty()) continue;
      run = std::min(run, next->first - pos);
      break;
    }
    if (blocked != unreadable.end()) run = std::min(run, blocked->start - pos);
    run = std::min(run, remaining);
    supplier->second.copy(buffer.data() + (pos - address), run, pos - supplier->first);
    pos += run;
    remaining -= run;
  }
  std::optional<Error> error;
  if (stopped) {
    json::Object details;
    details.set("address", address_text(pos));
    error = error_with_details(
        new_error(error_code::page_unreadable, std::string(fixture_message::page_unreadable)),
        json::Value(std::move(details)));
  }
  return RawRead{pos - address, std::move(error), std::nullopt};
}

}  // namespace kelbrin::runtime
