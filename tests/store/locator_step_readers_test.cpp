// The store's readers of kept locator results: shape only, unknown members
// skipped, the reader's exact texts.
#include "store/locator_step_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "store/store_test_support.h"
#include "support/record_properties.h"

namespace kelbrin::store {
namespace {

using testing::parse;

struct Case {
  std::string json;
  std::string_view message;  // empty: reads
};

template <class F>
void expect_cases(F read, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto r = read(parse(c.json));
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.json << ": " << json::json_error_to_string(r.error());
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(json::json_error_to_string(r.error()), c.message) << c.json;
    }
  }
}

const std::string coverage =
    R"({"requestedDomain":[],"examined":[],"gaps":[],"scopeComplete":true,"candidateValidationComplete":true,"unavailableSections":[]})";

std::string step(std::string_view extra, std::string_view values = "[]") {
  return R"({"id":"s","ranges":[{"start":1,"end":2}],"rangeSource":"r","values":)" +
         std::string(values) + R"(,"coverage":)" + coverage +
         R"(,"truncated":false,"complete":true)" + std::string(extra) + "}";
}

// The located values of one kept step.
json::ReadResult<std::vector<analysis::LocatedValue>> step_values(json::Value values) {
  auto steps = step_result_from_value(
      parse("[" + step(R"(,"issues":[])", json::to_compact_string(values)) + "]"));
  if (!steps) return std::unexpected(std::move(steps).error());
  return steps->front().values;
}

TEST(LocatorStepReaders, LocatedValues) {
  expect_cases(
      step_values,
      {
          {R"([{"kind":"k","value":"","width":64,"signed":false,"rva":5,"functionRva":null}])", ""},
          {R"([{"kind":"k","value":"v","width":64,"signed":false,"rva":5,"dereference":true}])",
           ""},
          {R"([["k","v",32,true,5]])", ""},
          {R"([["k","v",32,true,5,7]])", ""},
          {R"([["k","v",32,true]])",
           "invalid length 4, expected struct LocatedValue with 6 elements"},
          {R"([["k","v",32,true,5,7,8]])", "invalid length 7, expected fewer elements in array"},
          {R"([{"kind":"k","value":"v","width":65536,"signed":false,"rva":5}])",
           "invalid value: integer `65536`, expected u16"},
          {R"([{"kind":"k","value":"v","width":70000,"signed":false,"rva":5}])",
           "invalid value: integer `70000`, expected u16"},
          {R"([{"kind":"k","value":"v","width":8,"signed":false,"rva":-1}])",
           "invalid value: integer `-1`, expected u32"},
          {R"([{"kind":"k","value":"v","width":8,"signed":false,"rva":1.5}])",
           "invalid type: floating point `1.5`, expected u32"},
          {R"([{"kind":"k","value":"v","width":8,"signed":false,"rva":"5"}])",
           "invalid type: string \"5\", expected u32"},
          {R"([{"kind":"k","value":"v","width":8,"signed":false}])", "missing field `rva`"},
          {R"([null])", "invalid type: null, expected struct LocatedValue"},
          {R"({})", "invalid type: map, expected a sequence"},
          {R"([])", ""},
      });
  // A missing functionRva and a null one read alike and write as null.
  auto absent = step_values(parse(R"([["k","v",32,true,5]])"));
  auto null = step_values(
      parse(R"([{"kind":"k","value":"v","width":32,"signed":true,"rva":5,"functionRva":null}])"));
  ASSERT_TRUE(absent && null);
  EXPECT_EQ(*absent, *null);
  auto written = json::write(step_result_in_store_record(), [&] {
    analysis::StepResult kept;
    kept.values = *absent;
    return kept;
  }());
  EXPECT_EQ(json::to_compact_string(*written.find("values")),
            R"([{"functionRva":null,"kind":"k","rva":5,"signed":true,"value":"v","width":32}])");
}

TEST(LocatorStepReaders, StepResultsAndIssues) {
  expect_cases(
      step_result_from_value,
      {
          {"[" + step(R"(,"issues":[],"note":1)") + "]", ""},
          {"[" + step("") + "]", "missing field `issues`"},
          {"[" + step(R"(,"issues":[],"truncated":"false")") + "]",
           "invalid type: string \"false\", expected a boolean"},
          // A fault deep inside ends the whole read with its own text.
          {"[" +
               step(
                   R"(,"issues":[{"code":"c","step":"s","reason":"r","nextAction":"n","ranges":[{"start":-1,"end":0}]}])") +
               "]",
           "invalid value: integer `-1`, expected u32"},
          {R"([["s",[],"r",[],)" + coverage + R"(,false,true]])",
           "invalid length 7, expected struct StepResult with 8 elements"},
          {R"([["s",[],"r",[],)" + coverage + R"(,false,true,[],1]])",
           "invalid length 9, expected fewer elements in array"},
          {R"([["s",[],"r",[["k","v",8,false,1]],)" + coverage + R"(,false,true,[]]])", ""},
          {R"({"id":"s"})", "invalid type: map, expected a sequence"},
      });
  expect_cases(
      locator_issue_from_value,
      {
          {R"([{"code":"c","step":"s","reason":"r","ranges":[],"nextAction":"","rangeSource":5}])",
           ""},
          {R"([["c","s","r",[],"n"]])", ""},
          {R"([["c","s","r",[]]])",
           "invalid length 4, expected struct LocatorIssue with 5 elements"},
          {R"([{"code":"c","step":"s","reason":"r","ranges":[]}])", "missing field `nextAction`"},
          {R"([{"code":"c","step":"s","reason":"r","ranges":null,"nextAction":"n"}])",
           "invalid type: null, expected a sequence"},
      });
  auto steps = step_result_from_value(parse("[" + step(R"(,"issues":[])") + "]"));
  ASSERT_TRUE(steps);
  EXPECT_EQ(steps->front().ranges, (std::vector<RvaRange>{{1, 2}}));
}

TEST(LocatorStepReaders, TwoMemberModuleIdentity) {
  expect_cases(module_identity_from_value_in_store,
               {
                   {R"({"name":"m","sha256":"s","bytes":1,"role":"executable"})", ""},
                   {R"(["m","s"])", ""},
                   {R"(["m"])", "invalid length 1, expected struct ModuleIdentity with 2 elements"},
                   {R"(["m","s","x"])", "invalid length 3, expected fewer elements in array"},
                   {R"({"name":"m"})", "missing field `sha256`"},
                   {R"({"name":5,"sha256":"s"})", "invalid type: integer `5`, expected a string"},
                   {"7", "invalid type: integer `7`, expected struct ModuleIdentity"},
               });
  auto identity =
      module_identity_from_value_in_store(parse(R"({"name":"m","sha256":"s","bytes":1})"));
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, (analysis::ModuleIdentity{"m", "s"}));
}

KELBRIN_RECORD_PROPERTIES(LocatorStepRecords, &step_result_in_store_record())

}  // namespace
}  // namespace kelbrin::store
