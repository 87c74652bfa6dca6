#include "runtime/explanation/exact_integers.h"

#include <charconv>
#include <limits>
#include <string>

namespace kelbrin::runtime::explanation {

namespace {

std::string magnitude_text(std::int64_t negative) {
  // -(INT64_MIN) does not fit in int64; go through the unsigned magnitude.
  const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(negative);
  return "-" + std::to_string(magnitude);
}

/// The integer a decimal text stands for when it is written the way
/// `encode_exact_integers` writes one; null otherwise.
json::Value integer_of_text(const std::string& text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 20) return {};
  for (const char c : digits)
    if (c < '0' || c > '9') return {};
  if (digits.size() > 1 && digits.front() == '0') return {};
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return {};
  if (!negative) return json::Value(magnitude);
  if (magnitude == 0) return {};  // "-0" is not how an integer is written
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return {};
  return json::Value(static_cast<std::int64_t>(0 - magnitude));
}

template <class Leaf>
json::Value map_leaves(const json::Value& value, const Leaf& leaf) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array()) out.push_back(map_leaves(element, leaf));
    return json::Value(std::move(out));
  }
  if (value.is_object()) {
    json::Object out = value.as_object();
    for (json::Member& member : out.mutable_members()) member.value = map_leaves(member.value, leaf);
    return json::Value(std::move(out));
  }
  return leaf(value);
}

}  // namespace

json::Value encode_exact_integers(const json::Value& value) {
  return map_leaves(value, [](const json::Value& leaf) {
    if (leaf.is_u64()) return json::Value(std::to_string(leaf.as_u64()));
    if (leaf.is_i64()) return json::Value(magnitude_text(leaf.as_i64()));
    return leaf;
  });
}

json::Value decode_exact_integer_texts(const json::Value& value) {
  return map_leaves(value, [](const json::Value& leaf) {
    if (!leaf.is_string()) return leaf;
    json::Value number = integer_of_text(leaf.as_string());
    return number.is_null() ? leaf : number;
  });
}

bool has_unsafe_integer(const json::Value& value) {
  if (value.is_u64()) return value.as_u64() > max_safe_integer;
  if (value.is_i64()) return 0 - static_cast<std::uint64_t>(value.as_i64()) > max_safe_integer;
  if (value.is_array()) {
    for (const json::Value& element : value.as_array())
      if (has_unsafe_integer(element)) return true;
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object())
      if (has_unsafe_integer(member.value)) return true;
  }
  return false;
}

}  // namespace kelbrin::runtime::explanation
