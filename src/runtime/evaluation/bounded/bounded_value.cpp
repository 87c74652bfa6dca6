#include "runtime/evaluation/bounded/bounded_value.h"

#include <algorithm>

#include "core/hex.h"

namespace kelbrin::runtime::evaluation {

std::string bounded_integer_text(BoundedInteger value) {
  const bool negative = value < 0;
  // The magnitude of every domain value fits in 128 unsigned bits.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

bool in_bounded_domain(BoundedInteger value) {
  return value >= profile::exact_integer_min && value <= profile::exact_integer_max;
}

json::Value bounded_value_evidence(const BoundedValue& value) {
  switch (value.index()) {
    case 0:
      return json::Value(bounded_integer_text(std::get<0>(value)));
    case 1: {
      json::Object bytes;
      bytes.set("bytesHex", hex_encode(std::get<1>(value)));
      return json::Value(std::move(bytes));
    }
    default:
      return json::Value(std::get<2>(value));
  }
}

json::Value BoundedVariables::evidence() const {
  json::Object out;
  // Later bindings of a name win, as in `find`.
  for (const auto& [name, value] : entries_) out.set(name, bounded_value_evidence(value));
  return json::Value(std::move(out));
}

}  // namespace kelbrin::runtime::evaluation
