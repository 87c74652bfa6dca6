#include "cli/value_helpers.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace kelbrin::cli {
namespace {

TEST(ValueHelpers, Collections) {
  json::Value list = *json::parse_json(R"(["a",1,null,"b",{"c":"d"}])");
  EXPECT_EQ(collect_json_strings(list.as_array()), (std::vector<std::string>{"a", "b"}));
  json::Value object = *json::parse_json(R"({"c":[true],"a":1,"b":"x"})");
  EXPECT_EQ(collect_name_value_strings(object.as_object()),
            (std::vector<std::string>{"a=1", "b=x", "c=[true]"}));
  EXPECT_TRUE(string_lists_equal({"a", "b"}, {"a", "b"}));
  EXPECT_FALSE(string_lists_equal({"a", "b"}, {"a", "B"}));
}

TEST(ValueHelpers, TrimTrailingNewline) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x\r\n", "x"}, {"x\n\n", "x\n"}, {"x", "x"}, {"x\r", "x\r"}, {"\n", ""}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_trailing_newline(in), out) << in;
}

}  // namespace
}  // namespace kelbrin::cli
