#include "runtime/scan/pointer_chain.h"

#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "runtime/operation_results.h"
#include "runtime/scan/pointer_search.h"
#include "runtime/scan/request_values.h"
#include "runtime/scan/scan_errors.h"

namespace kelbrin::runtime::scan {
namespace {

Result<std::vector<std::int64_t>> offsets_from_json(const json::Value& value) {
  auto refuse = [](std::string text) {
    return fail(kelbrin::error_code::json_invalid, std::move(text));
  };
  if (!value.is_array()) return refuse("invalid type: expected a sequence of signed offsets");
  std::vector<std::int64_t> offsets;
  offsets.reserve(value.as_array().size());
  for (const json::Value& v : value.as_array()) {
    if (v.is_i64()) {
      offsets.push_back(v.as_i64());
    } else if (v.is_u64() &&
               v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      offsets.push_back(static_cast<std::int64_t>(v.as_u64()));
    } else {
      return refuse("invalid value: expected i64 offset");
    }
  }
  return offsets;
}

}  // namespace

Result<std::vector<std::string>> follow_pointer_chain(ScanSource& source, std::uint64_t base,
                                                      std::span<const std::int64_t> offsets) {
  if (offsets.size() > max_chain_hops) {
    return fail(error_code::chain_limit, std::string(message::chain_limit));
  }
  std::vector<std::string> chain{json::hex_address(base)};
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t current = base;
  for (std::int64_t offset : offsets) {
    KELBRIN_CHECK(source.tick_iteration());
    if (!visited.insert(current).second) {
      return fail(error_code::pointer_cycle, std::string(message::pointer_cycle));
    }
    std::uint64_t target;
    const bool overflow =
        offset >= 0 ? __builtin_add_overflow(current, static_cast<std::uint64_t>(offset), &target)
                    : __builtin_sub_overflow(
                          current, std::uint64_t{0} - static_cast<std::uint64_t>(offset), &target);
    if (overflow) return fail(error_code::address_overflow, std::string(message::address_overflow));
    KELBRIN_TRY(std::string bytes, read_exact_bytes(source, target, 8));
    std::uint64_t value;
    std::memcpy(&value, bytes.data(), 8);
    if (value == 0 || value > max_canonical_pointer) {
      return fail(error_code::pointer_invalid, std::string(message::pointer_invalid));
    }
    chain.push_back(json::hex_address(value));
    current = value;
  }
  return chain;
}

Result<json::Value> run_pointer_chain_operation(ScanSource& source, const json::Value& request) {
  KELBRIN_TRY(std::uint64_t base, parse_unsigned(member_or_null(request, "address")));
  KELBRIN_TRY(std::vector<std::int64_t> offsets,
              offsets_from_json(member_or_null(request, "offsets")));
  KELBRIN_TRY(std::vector<std::string> chain, follow_pointer_chain(source, base, offsets));
  return pointer_chain_to_json(std::move(chain));
}

}  // namespace kelbrin::runtime::scan
