#include "runtime/scan/request_values.h"

namespace kelbrin::runtime::scan {

const json::Value& member_or_null(const json::Value& request, std::string_view key) {
  return request.member_or_null(key);
}

std::uint64_t count_or(const json::Value& request, std::string_view key, std::uint64_t fallback) {
  const json::Value& v = member_or_null(request, key);
  return v.is_u64() ? v.as_u64() : fallback;
}

}  // namespace kelbrin::runtime::scan
