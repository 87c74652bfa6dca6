// Locator values inside store documents: the lenient located-value reader
// and the writers of domains, issues and whole resolutions.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "store/locator_values.h"
#include "store/store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::parse;

TEST(LocatorValues, LocatedValueReaderIsLenientButTyped) {
  const LocatedValue full{"module_rva", "0x1000", 32, false, 4096, 16};
  const LocatedValue bare{"module_rva", "0x1000", 32, false, 4096, std::nullopt};
  struct Case {
    std::string_view json;
    std::optional<LocatedValue> read;  // absent: the read fails with `failure`
    std::string_view failure;
  };
  const Case cases[] = {
      {R"({"kind":"module_rva","value":"0x1000","width":32,"signed":false,"rva":4096,"functionRva":16})", full, ""},
      {R"({"kind":"module_rva","value":"0x1000","width":32,"signed":false,"rva":4096,"functionRva":null})", bare, ""},
      {R"({"kind":"module_rva","value":"0x1000","width":32,"signed":false,"rva":4096})", bare, ""},
      {R"({"dereference":true,"kind":"module_rva","value":"0x1000","width":32,"signed":false,"rva":4096})", bare, ""},
      {R"({"kind":"","value":"","width":70,"signed":false,"rva":0})", LocatedValue{"", "", 70, false, 0, std::nullopt}, ""},
      {R"(["module_rva","0x1000",32,false,4096])", bare, ""},
      {R"(["module_rva","0x1000",32,false,4096,16])", full, ""},
      {R"({"kind":"module_rva","value":"0x1000","width":70000,"signed":false,"rva":0})", std::nullopt,
       "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"module_rva","value":"0x1000","width":32,"signed":false,"rva":-1})", std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"module_rva","value":"0x1000","width":32,"signed":false,"rva":1.5})", std::nullopt,
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"kind":"module_rva","value":"0x1000","width":32,"rva":0})", std::nullopt, "missing field `signed`"},
      {R"({"kind":1,"value":"0x1000","width":32,"signed":false,"rva":0})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {R"(["module_rva","0x1000",32,false])", std::nullopt,
       "invalid length 4, expected struct LocatedValue with 6 elements"},
      {R"(["module_rva","0x1000",32,false,4096,16,0])", std::nullopt,
       "invalid length 7, expected fewer elements in array"},
      {R"("module_rva")", std::nullopt, R"(invalid type: string "module_rva", expected struct LocatedValue)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = located_value_from_value(parse(c.json));
    if (c.read) {
      ASSERT_TRUE(read) << read.error().reason;
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().reason, c.failure);
    }
  }
  // An extra member is lost on writing; an absent functionRva is written as null.
  EXPECT_EQ(json::canonical_json(located_value_to_value(bare)),
            R"({"functionRva":null,"kind":"module_rva","rva":4096,"signed":false,"value":"0x1000","width":32})");
  auto list = located_values_from_value(parse(R"([["a","1",8,true,1],{"kind":"b","value":"2","width":8,"signed":false,"rva":2}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
}

TEST(LocatorValues, WritersKeepEveryKeyAndEmptyLists) {
  EXPECT_EQ(json::canonical_json(locator_domain_to_value(analysis::SectionDomain{".rdata"})),
            R"({"kind":"section","name":".rdata"})");
  EXPECT_EQ(json::canonical_json(locator_domain_to_value(analysis::ExecutableDomain{})), R"({"kind":"executable"})");
  EXPECT_EQ(json::canonical_json(locator_domain_to_value(analysis::FunctionDomain{"find"})),
            R"({"kind":"function","step":"find"})");
  EXPECT_EQ(json::canonical_json(locator_issues_to_value({LocatorIssue{"NO_MATCH", "find", "none", {}, "widen"}})),
            R"([{"code":"NO_MATCH","nextAction":"widen","ranges":[],"reason":"none","step":"find"}])");
  EXPECT_EQ(json::canonical_json(rva_ranges_to_value({RvaRange{1, 2}})), R"([{"end":2,"start":1}])");

  LocatorResolution resolution;
  resolution.method_id = "m";
  resolution.identity = BuildIdentity{"P", "b", std::string(64, 'a')};
  resolution.module_identity = analysis::ModuleIdentity{"game.exe", std::string(64, 'a')};
  auto value = locator_resolution_to_value(resolution);
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_TRUE(value->find("value")->is_null());
  for (std::string_view key : {"values", "steps", "issues", "inputClosure"}) {
    ASSERT_TRUE(value->find(key)->is_array()) << key;
    EXPECT_TRUE(value->find(key)->as_array().empty()) << key;
  }
  EXPECT_EQ(value->find("schema")->as_string(), "kelbrin.locator-resolution.v2");
  EXPECT_EQ(value->as_object().size(), 11u);
}

}  // namespace
}  // namespace kelbrin::store
