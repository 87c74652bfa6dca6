#include "json/value.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace kelbrin::json {
namespace {

// Sorting with repeated keys, on both sides of the small-object threshold:
// the result is the keys in byte order, each with the last value given.
TEST(JsonObject, FromUnsortedKeepsTheLastOfEachKeyInByteOrder) {
  std::mt19937 rng(7);
  for (std::size_t count : {0u, 1u, 2u, 5u, 23u, 24u, 25u, 60u, 300u}) {
    for (int round = 0; round < 4; ++round) {
      std::vector<Member> members;
      std::map<std::string, std::uint64_t> expected;
      for (std::size_t i = 0; i < count; ++i) {
        // Few distinct keys make repeats likely; "B" < "a" checks byte order.
        std::string key = std::string(1, "aB_z"[rng() % 4]) + std::to_string(rng() % (count / 2 + 1));
        members.push_back({key, Value(i)});
        expected[key] = i;
      }
      Object object = Object::from_unsorted(std::move(members));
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

// Empty strings, arrays and objects hold no storage until written through.
TEST(JsonValue, EmptyContainersReadAndGrowLikeFilledOnes) {
  EXPECT_EQ(sizeof(Value), 16u);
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

}  // namespace
}  // namespace kelbrin::json
