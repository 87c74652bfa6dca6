// Texts of the reader messages: descriptions of found values, name lists
// and record texts.
#include "json/record_messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/reader.h"

namespace kelbrin::json {
namespace {

struct DescribeCase {
  Value value;
  std::string description;
};

TEST(RecordMessages, DescribesEveryKindOfValue) {
  const std::vector<DescribeCase> cases = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(0u), "integer `0`"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {Value(-3), "integer `-3`"},
      {Value(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`"},
      {Value(5.0), "floating point `5.0`"},
      {Value(12.0), "floating point `12.0`"},
      {Value(0.5), "floating point `0.5`"},
      {Value(0.001), "floating point `0.001`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value(1e20), "floating point `1e+20`"},
      {Value(1.5e-7), "floating point `1.5e-7`"},
      {Value(18446744073709551616.0), "floating point `1.8446744073709552e+19`"},
      {Value(""), "string \"\""},
      {Value("12"), "string \"12\""},
      {Value("a\"b\\c"), "string \"a\\\"b\\\\c\""},
      {Value("l\nc\rt\tz"), "string \"l\\nc\\rt\\tz\""},
      {Value(std::string("nul\0end", 7)), "string \"nul\\0end\""},
      {Value("esc\x1b"
             "del\x7f"),
       "string \"esc\\u{1b}del\\u{7f}\""},
      {Value("c1\xc2\x85nbsp\xc2\xa0shy\xc2\xad"), "string \"c1\\u{85}nbsp\\u{a0}shy\\u{ad}\""},
      {Value("caf\xc3\xa9 \xe2\x82\xac '"), "string \"caf\xc3\xa9 \xe2\x82\xac '\""},
      {Value("ls\xe2\x80\xa8ideo\xe3\x80\x80zw\xe2\x80\x8b"
             "bom\xef\xbb\xbf"),
       "string \"ls\\u{2028}ideo\\u{3000}zw\\u{200b}bom\\u{feff}\""},
      {Value(Array{Value(1u)}), "sequence"},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_value(c.value), c.description);
}

TEST(RecordMessages, ListsNamesLikeTheMessagesDo) {
  const std::vector<std::string_view> one = {"a"};
  const std::vector<std::string_view> two = {"Ok", "Err"};
  const std::vector<std::string_view> four = {"name", "path", "sha256", "role"};
  EXPECT_EQ(render_names(one), "`a`");
  EXPECT_EQ(render_names(two), "`Ok` or `Err`");
  EXPECT_EQ(render_names(four), "one of `name`, `path`, `sha256`, `role`");
  EXPECT_EQ(render_names({}), "");
}

TEST(RecordMessages, BuildsEachMessageForm) {
  const std::vector<std::pair<JsonError, std::string>> cases = {
      {missing_field("end"), "missing field `end`"},
      {unknown_field("x", "`a` or `b`"), "unknown field `x`, expected `a` or `b`"},
      {unknown_field("x", ""), "unknown field `x`, there are no fields"},
      {unknown_variant("Other", "`Ok` or `Err`"),
       "unknown variant `Other`, expected `Ok` or `Err`"},
      {invalid_type(Value(7u), struct_text("RvaRange")),
       "invalid type: integer `7`, expected struct RvaRange"},
      {invalid_value(Value(4294967296u), "u32"),
       "invalid value: integer `4294967296`, expected u32"},
      {invalid_length(2, struct_with_elements_text("ModuleInput", 4)),
       "invalid length 2, expected struct ModuleInput with 4 elements"},
      {invalid_length(0, struct_with_elements_text("variant LocatorDomain::Section", 1)),
       "invalid length 0, expected struct variant LocatorDomain::Section with 1 element"},
      {invalid_length(3, elements_in_sequence_text(2)),
       "invalid length 3, expected 2 elements in sequence"},
      {invalid_length(2, elements_in_sequence_text(1)),
       "invalid length 2, expected 1 element in sequence"},
      {invalid_type_text("unit variant", "newtype variant"),
       "invalid type: unit variant, expected newtype variant"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.reason, text);
    EXPECT_EQ(error.line, 0u);
    EXPECT_EQ(error_from_json(error).message, text);
    EXPECT_EQ(error_from_json(error).code, "JSON_INVALID");
  }
}

}  // namespace
}  // namespace kelbrin::json
