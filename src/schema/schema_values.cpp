/*
 * Compares and hashes JSON values with numbers taken by value, whatever form they are stored in.
 * Equality sends any pair of numbers to the exact comparison and walks arrays and objects itself.
 * The duplicate search finds candidates by hash and confirms them by equality, so a change to what
 * counts as equal must be matched in the hash, or equal items would be missed.
 */
#include "schema/schema_values.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace kelbrin::schema {

namespace {

using i128 = __int128;

int sign(i128 d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// `v` must be an integer. 128 bits hold both the u64 and the i64 range, and the difference of any
// two such values.
i128 integer_of(const json::Value& v) {
  return v.is_u64() ? static_cast<i128>(v.as_u64()) : static_cast<i128>(v.as_i64());
}

// Exact comparison of an integer with a finite double.
int compare_integer_double(i128 i, double d) {
  constexpr double two_64 = 18446744073709551616.0;
  if (std::isnan(d)) return 0;
  // Every integer passed in lies between -2^63 and 2^64 - 1, so the sign of a double this large
  // decides. The cast below would also be undefined for it.
  if (d >= two_64) return -1;
  if (d <= -two_64) return 1;
  double t = std::trunc(d);
  i128 ti = static_cast<i128>(t);  // exact: |t| < 2^64
  if (i != ti) return sign(i - ti);
  // The whole parts are equal, so the fraction decides: 3 against 3.5 gives -1, and -3 against
  // -3.5 gives 1.
  double frac = d - t;
  return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

constexpr std::size_t mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

bool is_integral_number(const json::Value& v) {
  if (v.is_integer()) return true;
  if (!v.is_double()) return false;
  double d = v.as_double();
  return std::isfinite(d) && std::trunc(d) == d;
}

int compare_numbers(const json::Value& a, const json::Value& b) {
  if (a.is_double() && b.is_double()) {
    double x = a.as_double(), y = b.as_double();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Converting the integer to double would lose digits: 9007199254740993 would then equal
  // 9007199254740992.0, while the exact path tells them apart.
  if (a.is_double()) return -compare_integer_double(integer_of(b), a.as_double());
  if (b.is_double()) return compare_integer_double(integer_of(a), b.as_double());
  return sign(integer_of(a) - integer_of(b));
}

bool schema_equal(const json::Value& a, const json::Value& b) {
  // Numbers go first because 1 and 1.0 differ in kind and would fail the next test.
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Kind::array: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!schema_equal(x[i], y[i])) return false;
      return true;
    }
    case json::Kind::object: {
      const auto& x = a.as_object().members();
      const auto& y = b.as_object().members();
      if (x.size() != y.size()) return false;
      // Members are paired by position, which relies on both objects keeping their keys in the
      // same order.
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].key != y[i].key || !schema_equal(x[i].value, y[i].value)) return false;
      return true;
    }
    default:
      return a == b;
  }
}

std::size_t schema_hash(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null: return 0x51;
    case json::Kind::boolean: return v.as_bool() ? 0x7a : 0x7b;
    case json::Kind::unsigned_int:
    case json::Kind::negative_int:
    case json::Kind::floating: {
      // Integral values in the i64 range hash as that integer whatever
      // their form; everything else as the double it equals.
      if (v.is_double()) {
        double d = v.as_double();
        // The upper bound is exclusive because 2^63 does not fit a long long.
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
          return std::hash<long long>{}(static_cast<long long>(d));
        }
        if (d == 0) d = 0;  // -0.0 and 0.0
        return std::hash<double>{}(d);
      }
      if (v.is_u64() && v.as_u64() > static_cast<std::uint64_t>(INT64_MAX)) {
        // 2^63 stored as u64 must hash like the double 9223372036854775808.0. Neighbours that
        // round to the same double merely collide, and `schema_equal` separates them.
        return std::hash<double>{}(static_cast<double>(v.as_u64()));
      }
      return std::hash<long long>{}(static_cast<long long>(integer_of(v)));
    }
    case json::Kind::string: return std::hash<std::string>{}(v.as_string());
    case json::Kind::array: {
      std::size_t h = 0xa5;
      for (const auto& e : v.as_array()) h = mix(h, schema_hash(e));
      return h;
    }
    case json::Kind::object: {
      std::size_t h = 0x0b;
      for (const auto& m : v.as_object()) {
        h = mix(h, std::hash<std::string>{}(m.key));
        h = mix(h, schema_hash(m.value));
      }
      return h;
    }
  }
  return 0;
}

bool has_duplicates(const json::Array& items) {
  std::unordered_multimap<std::size_t, std::size_t> seen;
  seen.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::size_t h = schema_hash(items[i]);
    auto [lo, hi] = seen.equal_range(h);
    for (auto it = lo; it != hi; ++it)
      if (schema_equal(items[it->second], items[i])) return true;
    // Stored by index after the lookup, so an item never meets itself. In [1, "a", 1.0] the third
    // item finds the first.
    seen.emplace(h, i);
  }
  return false;
}

}  // namespace kelbrin::schema
