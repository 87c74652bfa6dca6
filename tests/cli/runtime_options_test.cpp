// Session limits, range options, operation requests and field selections
// as the runtime commands read them from the command line.
#include <gtest/gtest.h>

#include "cli/commands/memory.h"
#include "cli/runtime/runtime_inputs.h"
#include "cli/runtime/session_limits.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kelbrin::cli {
namespace {

OptionMap options_of(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  OptionMap options;
  for (const auto& [id, value] : pairs) options[id].push_back(value);
  return options;
}

TEST(RuntimeOptions, SessionLimitsFromOptions) {
  struct Case {
    OptionMap options;
    std::uint64_t max_bytes;
    std::string error;  // expected code, empty for success
  };
  const Case cases[] = {
      {{}, 67108864, ""},
      {options_of({{"max-bytes", "100"}, {"read-budget", "5000"}}), 100, ""},
      {options_of({{"read-budget", "5000"}}), 5000, ""},
      {options_of({{"read-budget", "0x10"}}), 16, ""},
      // The weaker name is parsed all the same.
      {options_of({{"max-bytes", "100"}, {"read-budget", "x"}}), 0, "INTEGER_INVALID"},
      {options_of({{"duration-ms", "-1"}}), 0, "INTEGER_INVALID"},
  };
  for (const Case& c : cases) {
    Result<runtime::SessionLimits> limits = read_budget_options(c.options);
    if (!c.error.empty()) {
      ASSERT_FALSE(limits);
      EXPECT_EQ(limits.error().code, c.error);
      continue;
    }
    ASSERT_TRUE(limits) << limits.error().message;
    EXPECT_EQ(limits->maxBytes, c.max_bytes);
    EXPECT_EQ(limits->maxReadSize, 16777216u);
  }
  OptionMap all = options_of(
      {{"max-reads", "1"}, {"max-iterations", "2"}, {"max-results", "3"}, {"duration-ms", "4"}});
  runtime::SessionLimits limits = *read_budget_options(all);
  EXPECT_EQ(limits.maxReads, 1u);
  EXPECT_EQ(limits.maxIterations, 2u);
  EXPECT_EQ(limits.maxResults, 3u);
  EXPECT_EQ(limits.durationMs, 4u);
}

TEST(RuntimeOptions, RangeOptionsPreferStartAndEnd) {
  EXPECT_EQ(*start_option({}), 0x10000u);
  EXPECT_EQ(*end_option({}), 0x7ffffffeffffu);
  EXPECT_EQ(*start_option(options_of({{"from", "0x20000"}, {"start", "0x30000"}})), 0x30000u);
  EXPECT_EQ(*start_option(options_of({{"from", "0x20000"}})), 0x20000u);
  EXPECT_EQ(*end_option(options_of({{"to", "10"}, {"end", "20"}})), 20u);
  // A malformed weaker option fails even when the stronger one is given.
  EXPECT_EQ(start_option(options_of({{"from", "zz"}, {"start", "1"}})).error().code,
            "INTEGER_INVALID");
  EXPECT_EQ(end_option(options_of({{"to", "zz"}, {"end", "1"}})).error().code, "INTEGER_INVALID");
}

TEST(RuntimeOptions, OperationRequests) {
  struct Case {
    std::string op;
    OptionMap options;
    bool range;
    bool chain;
    std::string request;  // compact JSON, or the error code
  };
  const Case cases[] = {
      {"read", options_of({{"address", "0x1000"}}), false, false,
       R"({"address":"0x1000","op":"read","size":8})"},
      {"read", options_of({{"address", "0x1000"}, {"size", "0x10"}}), false, false,
       R"({"address":"0x1000","op":"read","size":"0x10"})"},
      {"readTyped", options_of({{"address", "0x1000"}, {"type", "u32"}}), false, false,
       R"({"address":"0x1000","op":"readTyped","type":"u32"})"},
      {"scan", options_of({{"pattern", "48 8B ?? 05"}}), true, false,
       R"({"end":140737488289791,"maxRegions":4096,"maxResults":1024,"op":"scan",)"
       R"("pattern":"48 8B ?? 05","start":65536})"},
      {"scan", options_of({{"max-hits", "10"}}), true, false,
       R"({"end":140737488289791,"maxRegions":4096,"maxResults":10,"op":"scan","start":65536})"},
      {"scan", options_of({{"max-hits", "10"}, {"max-results", "20"}}), true, false,
       R"({"end":140737488289791,"maxRegions":4096,"maxResults":20,"op":"scan","start":65536})"},
      {"regions", options_of({{"from", "0x20000"}, {"start", "0x30000"}}), true, false,
       R"({"end":140737488289791,"maxRegions":4096,"maxResults":1024,"op":"regions",)"
       R"("start":196608})"},
      {"pointerChain", options_of({{"address", "0x1000"}}), false, true,
       R"({"address":"0x1000","offsets":[],"op":"pointerChain"})"},
      // A read or a chain without --address names the missing option.
      {"read", {}, false, false, "ARGUMENT_REQUIRED"},
      {"readTyped", options_of({{"type", "u32"}}), false, false, "ARGUMENT_REQUIRED"},
      {"pointerChain", options_of({{"offset", "8"}}), false, true, "ARGUMENT_REQUIRED"},
      // The chain decodes no value: a type would be ignored, so it is refused.
      {"pointerChain", options_of({{"address", "0x1000"}, {"type", "u32"}}), false, true, "ARGUMENT_INVALID"},
      // The alignment reaches the search as a count, never as ignored text.
      {"scan", options_of({{"pattern", "01"}, {"alignment", "0x8"}}), true, false,
       R"({"alignment":8,"end":140737488289791,"maxRegions":4096,"maxResults":1024,"op":"scan",)"
       R"("pattern":"01","start":65536})"},
      {"scan", options_of({{"alignment", "eight"}}), true, false, "INTEGER_INVALID"},
      {"scan", options_of({{"max-regions", "x"}}), true, false, "INTEGER_INVALID"},
      {"pointerChain", options_of({{"offset", "-0x8000000000000000"}}), false, true,
       "OFFSET_INVALID"},
      {"pointerChain", options_of({{"offset", "1x"}}), false, true, "INTEGER_INVALID"},
  };
  for (const Case& c : cases) {
    Result<json::Value> request = build_operation_request(c.op, c.options, c.range, c.chain);
    if (c.request.front() != '{') {
      ASSERT_FALSE(request) << c.request;
      EXPECT_EQ(request.error().code, c.request);
      continue;
    }
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(json::to_compact_string(*request), c.request);
  }
  // A value a scan takes once is refused given twice, not replaced by the last.
  for (const char* member : {"pattern", "value", "text"}) {
    OptionMap twice;
    twice[member] = {"01", "02"};
    Result<json::Value> request = build_operation_request("scan", twice, true, false);
    ASSERT_FALSE(request) << member;
    EXPECT_EQ(request.error().code, "ARGUMENT_INVALID") << member;
    EXPECT_EQ(*request.error().details.find("option"), json::Value(std::string("--") + member));
  }
  OptionMap offsets;
  offsets["address"] = {"0x1000"};
  offsets["offset"] = {"0x10", "-8"};
  EXPECT_EQ(json::to_compact_string(*build_operation_request("pointerChain", offsets, false, true)),
            R"({"address":"0x1000","offsets":[16,-8],"op":"pointerChain"})");
}

TEST(RuntimeOptions, FieldSelectionKeepsPiecesAsGiven) {
  OptionMap options;
  options["field"] = {"x"};
  options["fields"] = {"y,z", "a,,b", "c,"};
  EXPECT_EQ(selected_field_names(options),
            (std::vector<std::string>{"x", "y", "z", "a", "", "b", "c", ""}));
  EXPECT_TRUE(selected_field_names({}).empty());
}

}  // namespace
}  // namespace kelbrin::cli
