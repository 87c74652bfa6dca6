#include "runtime/scan/region_search.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "core/hex.h"
#include "json/writer.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/runtime_address.h"
#include "runtime/scan/scan_errors.h"

namespace kelbrin::runtime::scan {
namespace {

Error gap_error(std::string_view code, std::string_view text) {
  return new_error(code, std::string(text));
}

/// The first slot (start + k * alignment) at or after `at`, at most `end`.
std::uint64_t slot_at_or_after(std::uint64_t start, std::uint64_t alignment, std::uint64_t at,
                               std::uint64_t end) {
  if (at <= start) return std::min(start, end);
  const std::uint64_t phase = (at - start) % alignment;
  const std::uint64_t slot = phase == 0 ? at : saturating_add(at, alignment - phase);
  return std::min(slot, end);
}

class Walk final : public HitSink {
 public:
  Walk(ScanSource& source, const WalkRequest& request, const SlotMatcher& matcher)
      : source_(source), request_(request), matcher_(matcher), width_(matcher.width()) {}

  Result<FindResult> run();

  bool hit(std::size_t offset) override;

 private:
  enum class Stop { none, limit, budget };

  /// The region's chunks, confirmed at its end: when the source cannot
  /// vouch for the reads (the process exited), what the region gave is
  /// dropped and the region, like every later one, is unread with that error.
  Result<Stop> read_region(std::uint64_t from, std::uint64_t to);
  Result<Stop> read_chunks(std::uint64_t from, std::uint64_t to);
  /// Tests the slots of the buffer; true when the limit was reached.
  bool test_buffer(std::uint64_t buffer_address);
  std::uint64_t resume_point(std::uint64_t stop) const {
    const std::uint64_t back = stop >= width_ - 1 ? stop - (width_ - 1) : 0;
    return slot_at_or_after(request_.start, request_.alignment, back, request_.end);
  }
  void keep_carry() {
    const std::size_t keep = std::min<std::size_t>(buffer_.size(), width_ - 1);
    buffer_.erase(0, buffer_.size() - keep);
  }
  void add_coverage(std::uint64_t start, std::uint64_t end, bool complete,
                    std::optional<Error> error) {
    result_.coverage.push_back(Coverage{start, end, complete, std::move(error)});
  }

  ScanSource& source_;
  const WalkRequest& request_;
  const SlotMatcher& matcher_;
  const std::size_t width_;
  std::uint64_t limit_ = 0;
  std::string buffer_;  // carry followed by the current chunk
  std::uint64_t buffer_address_ = 0;
  bool limit_reached_ = false;
  std::uint64_t resume_at_ = 0;  // nextAddress once the limit is reached
  bool more_possible_ = true;    // another slot fits after the last hit
  std::optional<Error> lost_;    // why the reads stopped being the process's
  FindResult result_;
};

bool Walk::hit(std::size_t offset) {
  const std::uint64_t address = buffer_address_ + offset;
  if (limit_ == 0) {
    // A session that allows no results: the first hit ends the walk
    // unreported, and a resumed walk starts at it.
    limit_reached_ = true;
    resume_at_ = address;
    return false;
  }
  std::string text = json::hex_address(address);
  result_.matchedData.emplace(text, hex_encode(std::string_view(buffer_).substr(offset, width_)));
  result_.matches.push_back(std::move(text));
  limit_reached_ = result_.matches.size() >= limit_;
  resume_at_ = std::min(saturating_add(address, request_.alignment), request_.end);
  more_possible_ =
      saturating_add(saturating_add(address, request_.alignment), width_) <= request_.end;
  return !limit_reached_;
}

bool Walk::test_buffer(std::uint64_t buffer_address) {
  if (buffer_.size() < width_) return false;
  buffer_address_ = buffer_address;
  const std::uint64_t start = request_.start;
  const std::uint64_t alignment = request_.alignment;
  std::uint64_t first;
  if (buffer_address >= start) {
    const std::uint64_t phase = (buffer_address - start) % alignment;
    first = phase == 0 ? 0 : alignment - phase;
  } else {
    first = start - buffer_address;
  }
  if (first > buffer_.size() - width_) return false;
  const std::size_t step =
      alignment > buffer_.size() ? buffer_.size() : static_cast<std::size_t>(alignment);
  matcher_.scan(std::span(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()),
                static_cast<std::size_t>(first), step, *this);
  return limit_reached_;
}

Result<Walk::Stop> Walk::read_region(std::uint64_t from, std::uint64_t to) {
  const std::size_t hits = result_.matches.size();
  const std::size_t covered = result_.coverage.size();
  const bool truncated = result_.truncated;
  const std::uint64_t next = result_.nextAddress;
  KELBRIN_TRY(const Stop stop, read_chunks(from, to));
  std::optional<Error> lost = source_.confirm_reads();
  if (!lost) return stop;
  for (std::size_t i = hits; i < result_.matches.size(); ++i) result_.matchedData.erase(result_.matches[i]);
  result_.matches.resize(hits);
  result_.coverage.resize(covered);
  result_.truncated = truncated;
  result_.nextAddress = next;
  limit_reached_ = false;
  more_possible_ = true;
  buffer_.clear();
  add_coverage(from, to, false, lost);
  lost_ = std::move(lost);
  return Stop::none;
}

Result<Walk::Stop> Walk::read_chunks(std::uint64_t from, std::uint64_t to) {
  std::uint64_t cursor = from;
  std::uint64_t retry_until = from;
  while (cursor < to) {
    KELBRIN_CHECK(source_.tick_iteration());
    // A chunk larger than what the byte budget still admits is shrunk to
    // it, so a budget below one chunk still moves the walk (and its resume
    // point) forward; with nothing left the read is refused as a budget stop.
    const std::uint64_t left = source_.remaining_read_bytes();
    const std::uint64_t want =
        std::min({request_.chunkSize, to - cursor, left == 0 ? request_.chunkSize : left});
    const std::uint64_t page = walk_page_size - cursor % walk_page_size;
    std::uint64_t size = (cursor < retry_until && page < want) ? page : want;
    const std::size_t carry = buffer_.size();
    Result<ChunkRead> read = source_.read_into_unconfirmed(cursor, size, buffer_);
    if (!read) {
      if (!is_budget_error(read.error())) return fail(std::move(read.error()));
      add_coverage(cursor, to, false, std::move(read.error()));
      result_.truncated = true;
      result_.nextAddress = resume_point(cursor);
      return Stop::budget;
    }
    if (read->bytes_read < size && page < size) {
      buffer_.resize(carry);
      KELBRIN_TRY(ChunkRead again, source_.read_into_unconfirmed(cursor, page, buffer_));
      read = std::move(again);
      retry_until = saturating_add(cursor, size);
      size = page;
    }
    const std::uint64_t n = read->bytes_read;
    if (test_buffer(cursor - carry)) {
      result_.nextAddress = resume_at_;
      result_.truncated = more_possible_;
      add_coverage(cursor, cursor + n, true, std::nullopt);
      return Stop::limit;
    }
    add_coverage(cursor, cursor + n, true, std::nullopt);
    if (n < size) {
      add_coverage(cursor + n, cursor + size, false, std::move(read->error));
      buffer_.clear();
    } else {
      keep_carry();
    }
    cursor += size;
  }
  return Stop::none;
}

Result<FindResult> Walk::run() {
  const std::uint64_t start = request_.start;
  const std::uint64_t end = request_.end;
  KELBRIN_TRY(RegionReport listing, source_.regions(start, end, max_walk_regions));
  result_.truncated = listing.truncated;
  result_.requestedStart = json::hex_address(start);
  result_.requestedEnd = json::hex_address(end);
  limit_ = std::min(source_.max_results(), request_.maxResults);
  if (!listing.regions.empty()) {
    const Region& last = listing.regions.back();
    source_.expect_reads(std::max(start, listing.regions.front().base),
                         std::min(saturating_add(last.base, last.size), end));
  }
  buffer_.reserve(static_cast<std::size_t>(std::min(request_.chunkSize, max_chunk_size)) + width_);
  std::uint64_t covered = start;
  for (const Region& region : listing.regions) {
    // Listed regions may overlap (a fixture may declare them so): each
    // address is walked once, by the first region in listing order that
    // holds it, so the part of a region below `covered` is skipped.
    const std::uint64_t from = std::max({region.base, start, covered});
    const std::uint64_t to = std::min(saturating_add(region.base, region.size), end);
    if (from >= to) continue;
    if (covered < from) {
      add_coverage(covered, from, false, gap_error(error_code::region_gap, message::region_gap));
      buffer_.clear();
    }
    if (!region.readable) {
      add_coverage(
          from, to, false,
          gap_error(kelbrin::runtime::error_code::page_unreadable, message::page_unreadable));
      covered = to;
      buffer_.clear();
      continue;
    }
    if (lost_) {
      add_coverage(from, to, false, lost_);
      covered = to;
      continue;
    }
    KELBRIN_TRY(Stop stop, read_region(from, to));
    if (stop != Stop::none) return std::move(result_);
    covered = to;
  }
  if (covered < end) {
    add_coverage(covered, end, false, gap_error(error_code::region_gap, message::unmapped_tail));
  }
  result_.nextAddress = listing.truncated ? resume_point(listing.nextAddress) : end;
  return std::move(result_);
}

}  // namespace

Result<void> check_find_request(const FindRequest& request) {
  const bool ok = request.start < request.end && !request.pattern.empty() &&
                  request.pattern.size() <= max_pattern_tokens && request.alignment != 0 &&
                  request.chunkSize >= 1 && request.chunkSize <= max_chunk_size &&
                  request.maxResults != 0;
  if (!ok) return fail(error_code::scan_invalid, std::string(message::scan_invalid));
  return {};
}

Result<FindResult> search_region_pattern(ScanSource& source, const FindRequest& request) {
  KELBRIN_CHECK(check_find_request(request));
  PatternMatcher matcher(request.pattern);
  const WalkRequest walk{request.start, request.end, request.alignment, request.maxResults,
                         request.chunkSize};
  return walk_regions(source, walk, matcher);
}

Result<FindResult> walk_regions(ScanSource& source, const WalkRequest& request,
                                const SlotMatcher& matcher) {
  return Walk(source, request, matcher).run();
}

std::vector<Coverage> join_touching_coverage(const std::vector<Coverage>& coverage) {
  auto same_kind = [](const Coverage& a, const Coverage& b) {
    if (a.complete != b.complete) return false;
    if (a.complete) return true;
    if (!a.error || !b.error) return !a.error && !b.error;
    return a.error->code == b.error->code && a.error->message == b.error->message;
  };
  std::vector<Coverage> joined;
  for (const Coverage& c : coverage) {
    if (c.start >= c.end) continue;
    if (!joined.empty() && joined.back().end == c.start && same_kind(joined.back(), c)) {
      joined.back().end = c.end;
      continue;
    }
    joined.push_back(c);
  }
  return joined;
}

}  // namespace kelbrin::runtime::scan
