#include "runtime/scan/pointer_search.h"

#include <algorithm>
#include <cstring>

#include "core/unsigned_integer.h"
#include "runtime/scan/request_values.h"
#include "runtime/scan/scan_errors.h"

namespace kelbrin::runtime::scan {

PointerMatcher::PointerMatcher(std::uint64_t target, std::uint64_t max_offset) {
  low_ = std::max<std::uint64_t>(1, max_offset > target ? 0 : target - max_offset);
  high_ = std::min(target, max_canonical_pointer);
}

void PointerMatcher::scan(std::span<const std::uint8_t> buffer, std::size_t first, std::size_t step,
                          HitSink& sink) const {
  if (low_ > high_ || buffer.size() < 8) return;
  const std::size_t last = buffer.size() - 8;
  const std::uint8_t* data = buffer.data();
  const std::uint64_t range = high_ - low_;
  if (step == 8) {
    for (std::size_t i = first; i <= last; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, data + i, 8);
      if (v - low_ <= range && !sink.hit(i)) return;
    }
    return;
  }
  for (std::size_t i = first; i <= last; i += step) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    if (v - low_ <= range && !sink.hit(i)) return;
    if (last - i < step) return;
  }
}

Result<FindResult> search_pointers(ScanSource& source, std::uint64_t start, std::uint64_t end,
                                   std::uint64_t target, std::uint64_t max_offset,
                                   std::uint64_t max_results, std::uint64_t alignment) {
  if (max_offset > max_pointer_offset) {
    return fail(error_code::pointer_limit, std::string(message::pointer_limit));
  }
  if (start >= end || max_results == 0 || alignment == 0) {
    return fail(error_code::scan_invalid, std::string(message::scan_invalid));
  }
  PointerMatcher matcher(target, max_offset);
  return walk_regions(source, WalkRequest{start, end, alignment, max_results, pointer_chunk_size}, matcher);
}

Result<json::Value> run_pointer_search_operation(ScanSource& source, const json::Value& request) {
  KELBRIN_TRY(std::uint64_t start, parse_unsigned(member_or_null(request, "start")));
  KELBRIN_TRY(std::uint64_t end, parse_unsigned(member_or_null(request, "end")));
  KELBRIN_TRY(std::uint64_t target, parse_unsigned(member_or_null(request, "target")));
  std::uint64_t max_offset = 0;
  if (const json::Value* v = request.find("maxOffset")) {
    KELBRIN_TRY(max_offset, parse_unsigned(*v));
  }
  const std::uint64_t max_results = count_or(request, "maxResults", default_pointer_results);
  KELBRIN_TRY(FindResult result,
              search_pointers(source, start, end, target, max_offset, max_results));
  return pointer_search_result_to_json(std::move(result));
}

}  // namespace kelbrin::runtime::scan
