#include "json/value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace kelbrin::json {
namespace {

// Sorting with repeated keys, on both sides of the small-object threshold,
// from a vector and from a span: the result is the keys in byte order, each
// with the last value given. Keys sharing their first eight bytes, or
// differing only by a trailing NUL, are ordered past their prefixes.
TEST(JsonObject, FromUnsortedKeepsTheLastOfEachKeyInByteOrder) {
  std::mt19937 rng(7);
  const std::string stems[] = {"a", "B", "_", "z", "same_pre", "same_prefix", std::string("a\0", 2)};
  for (bool from_span : {false, true}) {
    for (std::size_t count : {0u, 1u, 2u, 5u, 23u, 24u, 25u, 60u, 300u}) {
      for (int round = 0; round < 4; ++round) {
        std::vector<Member> members;
        std::map<std::string, std::uint64_t> expected;
        for (std::size_t i = 0; i < count; ++i) {
          // Few distinct keys make repeats likely; "B" < "a" checks byte order.
          std::string key = stems[rng() % std::size(stems)];
          if (rng() % 2) key += std::to_string(rng() % (count / 2 + 1));
          members.push_back({key, Value(i)});
          expected[key] = i;
        }
        Object object = from_span ? Object::from_unsorted(std::span(members))
                                  : Object::from_unsorted(std::move(members));
        ASSERT_EQ(object.size(), expected.size()) << count;
        auto it = expected.begin();
        for (const Member& m : object) {
          EXPECT_EQ(m.key, it->first);
          EXPECT_EQ(m.value, Value(it->second)) << m.key;
          ++it;
        }
      }
    }
  }
}

// Empty strings, arrays and objects hold no storage until written through.
TEST(JsonValue, EmptyContainersReadAndGrowLikeFilledOnes) {
  EXPECT_EQ(sizeof(Value), 8u);
  const Value empty_array = Value::array();
  EXPECT_TRUE(empty_array.as_array().empty());
  EXPECT_EQ(empty_array, Value(Array{}));
  EXPECT_EQ(Value(std::string()), Value(""));
  EXPECT_NE(Value(""), Value::array());
  EXPECT_NE(Value::array(), Value::object());
  EXPECT_EQ(Value::object().find("k"), nullptr);

  Value grown = Value::array();
  Value copy = grown;
  grown.as_array().push_back(Value(1));
  EXPECT_EQ(to_compact_string(grown), "[1]");
  EXPECT_EQ(to_compact_string(copy), "[]");
  Value text = Value("");
  text.as_string() += "ab";
  EXPECT_EQ(text, Value("ab"));
  Value object = Value::object();
  object.as_object().set("k", Value(true));
  EXPECT_EQ(to_compact_string(object), "{\"k\":true}");
}

// A moved-from container stays of its kind and empty; scalars keep their
// value; copies are deep.
TEST(JsonValue, MovesEmptyContainersAndCopiesDeeply) {
  Value text("abcdefghijklmnopqrstuvwxyz");
  Value taken = std::move(text);
  EXPECT_TRUE(text.is_string());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(text.as_string().empty());
  EXPECT_EQ(taken.as_string(), "abcdefghijklmnopqrstuvwxyz");

  Value number(42);
  Value moved = std::move(number);
  EXPECT_EQ(number, Value(42));  // NOLINT(bugprone-use-after-move)

  Value tree = *parse_json_bytes(R"({"a":[1,{"b":"x"}],"c":{}})");
  Value deep = tree;
  tree.as_object().find("a")->as_array()[1].as_object().set("b", Value("y"));
  EXPECT_EQ(to_compact_string(deep), R"({"a":[1,{"b":"x"}],"c":{}})");
  tree = deep;
  EXPECT_EQ(tree, deep);
}

// Integers on both sides of the widest one a value holds in place (48
// bits), and doubles whose bits a value could confuse with its own tags:
// each keeps its kind and exact value through copies, moves, the writer
// and the reader.
TEST(JsonValue, KeepsEveryIntegerAndDoubleExactAcrossTheInlineLimit) {
  constexpr std::uint64_t inline_limit = (std::uint64_t{1} << 48) - 1;
  const std::uint64_t unsigned_cases[] = {0, 1, inline_limit - 1, inline_limit, inline_limit + 1,
                                          std::uint64_t{1} << 63, UINT64_MAX};
  for (std::uint64_t n : unsigned_cases) {
    const Value v(n);
    ASSERT_TRUE(v.is_u64()) << n;
    EXPECT_EQ(v.as_u64(), n);
    Value copy = v;
    Value moved = std::move(copy);
    EXPECT_EQ(copy, v) << n;  // NOLINT(bugprone-use-after-move): a moved scalar keeps its value
    EXPECT_EQ(moved.as_u64(), n);
    EXPECT_NE(v, Value(static_cast<double>(n)));
    EXPECT_EQ(*parse_json_bytes(to_compact_string(v)), v) << n;
  }
  const std::int64_t negative_cases[] = {-1, -static_cast<std::int64_t>(inline_limit),
                                         -static_cast<std::int64_t>(inline_limit) - 1,
                                         INT64_MIN + 1, INT64_MIN};
  for (std::int64_t n : negative_cases) {
    const Value v(static_cast<long long>(n));
    ASSERT_TRUE(v.is_i64()) << n;
    EXPECT_EQ(v.as_i64(), n);
    Value copy = v;
    Value moved = std::move(copy);
    EXPECT_EQ(copy, v) << n;  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.as_i64(), n);
    copy = Value("replaced");  // the shared box stays with `moved`
    EXPECT_EQ(moved.as_i64(), n);
    EXPECT_EQ(*parse_json_bytes(to_compact_string(v)), v) << n;
  }
  const double double_cases[] = {0.0, -0.0, 1.5, -1.0e308, 5e-324, -5e-324,
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::lowest(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
  for (double d : double_cases) {
    const Value v(d);
    ASSERT_TRUE(v.is_double()) << d;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()), std::bit_cast<std::uint64_t>(d)) << d;
  }
  // A NaN with the sign and payload bits of a tagged word is still a double.
  const Value nan(std::bit_cast<double>(std::uint64_t{0xFFFF'0000'0000'0001}));
  EXPECT_TRUE(nan.is_double());
  EXPECT_TRUE(std::isnan(nan.as_double()));
  EXPECT_EQ(Value(0.0), Value(-0.0));
}

}  // namespace
}  // namespace kelbrin::json
