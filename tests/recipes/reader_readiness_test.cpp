// Static judgement of a recipe's reader: parameter references, address
// input classification, legacy binding candidates, readiness and the
// cross-build gate of a run.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/identity_records.h"
#include "json/reader.h"
#include "history_fixture.h"
#include "json/writer.h"
#include "recipes/legacy_binding_candidates.h"
#include "recipes/parameter_sources.h"
#include "recipes/reader_binding_classification.h"
#include "recipes/reader_inputs.h"
#include "recipes/reader_readiness.h"

namespace kelbrin::recipes {
namespace {

using testing::parse;

const BuildIdentity source_build{"demo", "demo@1", std::string(64, 'a')};
const BuildIdentity other_build{"demo", "demo@2", std::string(64, 'b')};

store::RecipeDocument recipe_with(std::string_view reader, std::string_view parameters = "{}",
                                  std::string_view methods = "[]") {
  store::RecipeDocument recipe;
  recipe.schema = "kelbrin.recipe.v2";
  recipe.id = "r";
  recipe.reader = parse(reader);
  recipe.parameters = parse(parameters);
  const json::Value listed = parse(methods);
  for (const json::Value& method : listed.as_array()) recipe.methods.push_back(method);
  return recipe;
}

std::string string_or_mark(const json::Value* value) { return value && value->is_string() ? value->as_string() : "?"; }

TEST(ParameterReferences, CollectsEveryNamedReferenceOnceInByteOrder) {
  struct Case {
    std::string_view value;
    std::set<std::string> names;
  } cases[] = {
      {R"({"kind":"profile","profile":{"root":{"$value":"base"},"fields":{"a":{"chain":[{"offset":{"$value":"stride"}}]}}}})",
       {"base", "stride"}},
      {R"({"$value":7,"x":{"$value":""}})", {""}},
      {R"([{"$value":"b"},{"$value":"B"},{"$value":"b","extra":{"$value":"a"}}])", {"B", "a", "b"}},
      {"3", {}}, {"{}", {}}, {"[]", {}}, {"null", {}},
  };
  for (const Case& c : cases) {
    std::set<std::string> names{};
    collect_parameter_references(parse(c.value), names);
    EXPECT_EQ(names, c.names) << c.value;
  }
  std::set<std::string> kept{"zz"};
  collect_parameter_references(parse(R"({"$value":"a"})"), kept);
  EXPECT_EQ(kept, (std::set<std::string>{"a", "zz"}));
}

// One address member per case: reason, binding reason, and whether it
// blocks on the source build and on another build.
TEST(ReaderBindingClassification, ClassifiesEachAddressInput) {
  const std::string params =
      R"({"viaMethod":{"method":"m1"},"lost":{"method":"gone"},
          "fixed":{"source":{"identity":{"product":"demo","buildKey":"demo@2","executableSha256":")" +
      std::string(64, 'b') + R"("}},"value":"0x10"},
          "fixedNoValue":{"source":{"product":"demo","buildKey":"demo@2","executableSha256":")" +
      std::string(64, 'b') + R"("}}})";
  struct Case {
    std::string member;  // the `health` field's definition
    std::string reason;
    std::string binding_reason;  // "" for a null binding
    bool blocks_same;
    bool blocks_cross;
  } cases[] = {
      {R"({"address":"0x1000"})", "FIXED_VA_HAS_NO_PROCESS_SCOPE_PROOF", "", true, true},
      {R"({"rva":4096})", "FIXED_RVA_REMAINS_SOURCE_BUILD_INPUT", "", false, true},
      {R"({"address":{"$value":"viaMethod"}})", "FORMAL_READER_BINDING", "FORMAL_LOCATOR_BINDING", false, false},
      {R"({"address":{"$value":"lost"}})", "FORMAL_PARAMETER_UNRESOLVED", "METHOD_UNDECLARED", true, true},
      {R"({"rva":{"$value":"m1"}})", "FORMAL_READER_BINDING", "DIRECT_METHOD_BINDING", false, false},
      {R"({"address":{"$value":12}})", "FORMAL_PARAMETER_UNRESOLVED", "", true, true},
      {R"({"rva":{"$value":"nobody"}})", "FORMAL_PARAMETER_UNRESOLVED", "PARAMETER_UNDECLARED", true, true},
  };
  for (const Case& c : cases) {
    const std::string reader = R"({"kind":"profile","profile":{"fields":{"health":)" + c.member + "}}}";
    store::RecipeDocument recipe = recipe_with(reader, params, R"([{"id":"m1"}])");
    for (bool cross : {false, true}) {
      ReaderBindingWalk walk{{}, recipe, source_build, cross ? other_build : source_build, true};
      classify_reader_bindings(walk, recipe.reader, "/reader", std::nullopt, 0);
      ASSERT_GE(walk.inputs.size(), 1u) << c.member;
      const json::Value& record = walk.inputs.front();
      EXPECT_EQ(string_or_mark(record.find("reason")), c.reason) << c.member;
      EXPECT_EQ(string_or_mark(record.find("field")), "health");
      EXPECT_EQ(record.find("blocksTargetReader")->as_bool(), cross ? c.blocks_cross : c.blocks_same) << c.member;
      const json::Value* binding = record.find("binding");
      EXPECT_EQ(binding->is_null() ? "" : string_or_mark(binding->find("reason")), c.binding_reason) << c.member;
    }
  }
  // A fixed value bound to the exact target, and one without a value.
  store::RecipeDocument recipe = recipe_with("null", params);
  EXPECT_TRUE(classify_parameter_binding(recipe, parse(R"({"$value":"fixed"})"), other_build).first);
  EXPECT_FALSE(classify_parameter_binding(recipe, parse(R"({"$value":"fixed"})"), source_build).first);
  auto [bound, binding] = classify_parameter_binding(recipe, parse(R"({"$value":"fixedNoValue"})"), other_build);
  EXPECT_FALSE(bound);
  EXPECT_EQ(string_or_mark(binding.find("reason")), "FIXED_PARAMETER_HAS_NO_TARGET_LOCATOR");
}

TEST(ReaderBindingClassification, PathsFieldsAndDepthLimit) {
  store::RecipeDocument recipe = recipe_with(
      R"({"kind":"profile","profile":{"fields":{"a/b~c":{"address":{"inner":{"rva":1}}}},"root":{"address":"0x1"},
          "other":{"fields":{"x":{"rva":2}}}}})");
  ReaderBindingWalk walk{{}, recipe, source_build, source_build, true};
  classify_reader_bindings(walk, recipe.reader, "/reader", std::nullopt, 0);
  std::vector<std::string> paths;
  for (const json::Value& record : walk.inputs) paths.push_back(string_or_mark(record.find("path")) + "|" + (record.find("field")->is_null() ? "-" : string_or_mark(record.find("field"))));
  EXPECT_EQ(paths, (std::vector<std::string>{"/reader/profile/fields/a~1b~0c/address/inner/rva|a/b~c",
                                             "/reader/profile/other/fields/x/rva|-",
                                             "/reader/profile/root/address|-"}));

  // An `rva` value at depth 128 is inspected; at depth 129 the walk stops
  // there with a limit record (after the member itself was classified).
  for (std::uint64_t depth : {max_reader_binding_depth, max_reader_binding_depth + 1}) {
    json::Value nested = parse(R"({"rva":1})");  // its `rva` value is two levels below `x`'s parent
    for (std::uint64_t i = 2; i < depth; ++i) nested = json::Value(json::Array{std::move(nested)});
    store::RecipeDocument deep = recipe_with("null");
    deep.reader = json::make_object({{"kind", json::Value("profile")}, {"x", std::move(nested)}});
    ReaderBindingWalk deep_walk{{}, deep, source_build, source_build, true};
    classify_reader_bindings(deep_walk, deep.reader, "/reader", std::nullopt, 0);
    const bool limited = depth > max_reader_binding_depth;
    EXPECT_EQ(deep_walk.inspection_complete, !limited) << depth;
    ASSERT_EQ(deep_walk.inputs.size(), limited ? 2u : 1u);
    EXPECT_EQ(string_or_mark(deep_walk.inputs.back().find("reason")),
              limited ? "READER_DEPTH_LIMIT" : "FIXED_RVA_REMAINS_SOURCE_BUILD_INPUT");
    EXPECT_EQ(check_reader_readiness(deep, source_build, source_build).find("ready")->as_bool(), !limited);
  }
}

// Every literal offset a field reads through is an input of the source
// build: pointer-chain steps and their lookups, struct members and list
// links, inline or through named types (a recursive type once), never a
// reference, a size, or a field that has none.
TEST(ReaderBindingClassification, LiteralOffsetsAreSourceBuildInputs) {
  const std::string reader = R"({"kind":"profile","profile":{
      "types":{"T":{"kind":"struct","fields":{"n":{"offset":4,"ref":"T"}}},
               "L":{"kind":"linked_list","nextOffset":"0x18","maxItems":2,"item":{"kind":"struct","fields":{"e":{"offset":"0x3","type":"u8"}}}}},
      "fields":{
        "level":{"root":{"rva":{"$value":"p"},"dereference":true},
                 "pointerChain":[{"offset":"0x4"},{"offset":{"$value":"p"}},
                                 {"lookup":{"keyOffset":"0x10","valueOffset":{"$value":"p"},"stride":24}}],"type":"u32"},
        "plain":{"root":{"rva":{"$value":"p"}},"pointerChain":[{"offset":{"$value":"p"},"dereference":false}],"type":"u32"},
        "stats":{"root":{"rva":{"$value":"p"}},"layout":{"kind":"struct","fields":{
                   "a":{"offset":0,"type":"u32"},"b":{"offset":{"$value":"p"},"type":"u32"},
                   "inner":{"offset":8,"kind":"struct","fields":{"c":{"offset":"0x2","type":"u8"}}},
                   "list":{"offset":24,"layout":{"ref":"L"}},"t":{"offset":16,"ref":"T"}}}}}}})";
  store::RecipeDocument recipe = recipe_with(reader, R"({"p":{"method":"m"}})", R"([{"id":"m"}])");
  const std::vector<std::string> expected = {
      "/reader/profile/fields/level/pointerChain/0/offset|level|\"0x4\"",
      "/reader/profile/fields/level/pointerChain/2/lookup/keyOffset|level|\"0x10\"",
      "/reader/profile/fields/stats/layout/fields/a/offset|stats|0",
      "/reader/profile/fields/stats/layout/fields/inner/offset|stats|8",
      "/reader/profile/fields/stats/layout/fields/inner/fields/c/offset|stats|\"0x2\"",
      "/reader/profile/fields/stats/layout/fields/list/offset|stats|24",
      "/reader/profile/types/L/nextOffset|stats|\"0x18\"",
      "/reader/profile/types/L/item/fields/e/offset|stats|\"0x3\"",
      "/reader/profile/fields/stats/layout/fields/t/offset|stats|16",
      "/reader/profile/types/T/fields/n/offset|stats|4",
  };
  for (bool cross : {false, true}) {
    SCOPED_TRACE(cross ? "another build" : "the source build");
    json::Value readiness = check_reader_readiness(recipe, source_build, cross ? other_build : source_build);
    std::vector<std::string> literals;
    for (const json::Value& record : readiness.find("addressInputs")->as_array()) {
      if (string_or_mark(record.find("kind")) != "literal-offset") continue;
      literals.push_back(string_or_mark(record.find("path")) + "|" + string_or_mark(record.find("field")) + "|" +
                         json::to_compact_string(*record.find("value")));
      EXPECT_EQ(string_or_mark(record.find("reason")), "LITERAL_OFFSET_REMAINS_SOURCE_BUILD_INPUT");
      EXPECT_FALSE(record.find("formallyBound")->as_bool());
      EXPECT_EQ(record.find("blocksTargetReader")->as_bool(), cross);
      EXPECT_EQ(*record.find("sourceBuild"), json::build_identity_to_json(source_build));
    }
    EXPECT_EQ(literals, expected);
    EXPECT_EQ(readiness.find("ready")->as_bool(), !cross);
    EXPECT_EQ(string_or_mark(readiness.find("scope")), "locator-only");
    std::vector<std::string> affected;
    for (const json::Value& f : readiness.find("affectedFields")->as_array()) affected.push_back(f.as_string());
    EXPECT_EQ(affected, cross ? (std::vector<std::string>{"level", "stats"}) : std::vector<std::string>{});
  }
  // A run on another build refuses the fields that read through a literal
  // and admits the others.
  EXPECT_TRUE(check_reader_bindings(recipe, source_build, other_build, {"plain"}));
  auto refused = check_reader_bindings(recipe, source_build, other_build, {"level"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "READER_BINDINGS_REQUIRED");
  EXPECT_EQ(json::to_compact_string(*refused.error().details.find("affectedFields")), R"(["level"])");
}

// An offset of 0 that no one wrote is a literal of the source build like a
// written "0x0": a field read at the pointer the root or the last chain step
// loaded, and a step that loads at the address itself. It is recorded where
// it would be written; writing a bound reference there is the way out.
TEST(ReaderBindingClassification, ImpliedOffsetsOfZeroAreSourceBuildInputs) {
  struct Case {
    const char* name;
    std::string field;  // the `health` field's definition
    std::vector<std::string> literals;  // path below the field | value | implied
  } cases[] = {
      {"read at the root's pointer", R"({"root":{"rva":{"$value":"p"},"dereference":true},"type":"u32"})",
       {"pointerChain/0/offset|0|implied"}},
      {"read at the last step's pointer",
       R"({"root":{"rva":{"$value":"p"},"dereference":true},"pointerChain":[{"offset":{"$value":"p"}}]})",
       {"pointerChain/1/offset|0|implied"}},
      {"a written 0x0 instead",
       R"({"root":{"rva":{"$value":"p"},"dereference":true},"pointerChain":[{"offset":"0x0","dereference":false}],"type":"u32"})",
       {"pointerChain/0/offset|\"0x0\"|written"}},
      {"a step that loads at the address itself",
       R"({"root":{"rva":{"$value":"p"}},"pointerChain":[{"dereference":true},{"offset":{"$value":"p"},"dereference":false}],"type":"u8"})",
       {"pointerChain/0/offset|0|implied"}},
      {"an array at the pointer",
       R"({"root":{"rva":{"$value":"p"},"dereference":true},"layout":{"ref":"Items"}})",
       {"pointerChain/0/offset|0|implied"}},
      {"bound at the pointer: the way out",
       R"({"root":{"rva":{"$value":"p"},"dereference":true},"pointerChain":[{"offset":{"$value":"p"},"dereference":false}],"type":"u32"})",
       {}},
      {"a global read in place", R"({"root":{"rva":{"$value":"p"}},"type":"u32"})", {}},
      {"a struct places its members",
       R"({"root":{"rva":{"$value":"p"},"dereference":true},"layout":{"ref":"S"}})", {}},
      {"a lookup yields the value's address",
       R"({"root":{"rva":{"$value":"p"},"dereference":true},"pointerChain":[{"lookup":{"keyOffset":{"$value":"p"},"valueOffset":{"$value":"p"},"stride":{"$value":"p"}}}],"type":"u32"})",
       {}},
      {"a selector root", R"({"root":{"selector":{"op":"x"}},"type":"u32"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reader = R"({"kind":"profile","profile":{"types":{
        "S":{"kind":"struct","fields":{"hp":{"offset":{"$value":"p"},"type":"u32"}}},
        "Items":{"kind":"array","count":4,"item":{"type":"u32"}}},"fields":{"health":)" + c.field + "}}}";
    store::RecipeDocument recipe = recipe_with(reader, R"({"p":{"method":"m"}})", R"([{"id":"m"}])");
    for (bool cross : {false, true}) {
      json::Value readiness = check_reader_readiness(recipe, source_build, cross ? other_build : source_build);
      std::vector<std::string> literals;
      for (const json::Value& record : readiness.find("addressInputs")->as_array()) {
        if (string_or_mark(record.find("kind")) != "literal-offset") continue;
        std::string path = string_or_mark(record.find("path"));
        path.erase(0, std::string("/reader/profile/fields/health/").size());
        const bool implied = record.find("implied") != nullptr;
        literals.push_back(path + "|" + json::to_compact_string(*record.find("value")) + "|" +
                           (implied ? "implied" : "written"));
        EXPECT_EQ(string_or_mark(record.find("reason")), "LITERAL_OFFSET_REMAINS_SOURCE_BUILD_INPUT");
        EXPECT_EQ(string_or_mark(record.find("field")), "health");
        EXPECT_EQ(record.find("blocksTargetReader")->as_bool(), cross);
        EXPECT_EQ(*record.find("sourceBuild"), json::build_identity_to_json(source_build));
        EXPECT_EQ(record.find("nextAction") != nullptr, implied);
      }
      EXPECT_EQ(literals, c.literals);
      EXPECT_EQ(readiness.find("ready")->as_bool(), !cross || c.literals.empty());
    }
    // A run on another build refuses the field while a literal remains.
    auto checked = check_reader_bindings(recipe, source_build, other_build, {"health"});
    EXPECT_EQ(!checked && checked.error().code == "READER_BINDINGS_REQUIRED", !c.literals.empty());
  }
}

// The other numbers a field steps through memory by: an array's stride, or
// the size of its item where no stride is written, and a lookup table's
// entry size. Each is a literal of the source build like an offset.
TEST(ReaderBindingClassification, StridesAndSizesAreSourceBuildInputs) {
  struct Case {
    const char* name;
    std::string layout;  // the `items` field's layout
    std::vector<std::string> literals;  // kind | path below the reader's profile | value | implied
  } cases[] = {
      {"a written stride", R"({"kind":"array","count":4,"stride":"0x20","item":{"ref":"Item"}})",
       {"literal-stride|fields/items/layout/stride|\"0x20\"|written"}},
      {"a bound stride", R"({"kind":"array","count":4,"stride":{"$value":"p"},"item":{"ref":"Item"}})", {}},
      {"the item's written size", R"({"kind":"array","count":4,"item":{"ref":"Sized"}})",
       {"literal-element-size|types/Sized/size|32|written"}},
      {"the item's bound size", R"({"kind":"array","count":4,"item":{"kind":"struct","size":{"$value":"p"},
         "fields":{"n":{"offset":{"$value":"p"},"type":"u32"}}}})", {}},
      {"the item's span", R"({"kind":"array","count":4,"item":{"ref":"Plain"}})",
       {"literal-element-size|fields/items/layout/stride|12|implied"}},
      {"a span that needs the recipe's parameters",
       R"({"kind":"array","count":4,"item":{"kind":"struct","fields":{"n":{"offset":{"$value":"p"},"type":"u32"}}}})",
       {"literal-element-size|fields/items/layout/stride|null|implied"}},
      {"a scalar item steps by its type", R"({"kind":"array","count":4,"item":{"type":"u64"}})", {}},
      {"an array in a struct",
       R"({"kind":"struct","fields":{"list":{"offset":{"$value":"p"},"kind":"array","count":2,"stride":24,"item":{"type":"u32"}}}})",
       {"literal-stride|fields/items/layout/fields/list/stride|24|written"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reader = R"({"kind":"profile","profile":{"types":{
        "Item":{"kind":"struct","fields":{"id":{"offset":{"$value":"p"},"type":"u64"},"n":{"offset":8,"type":"u32"}}},
        "Plain":{"kind":"struct","fields":{"id":{"offset":0,"type":"u64"},"n":{"offset":8,"type":"u32"}}},
        "Sized":{"kind":"struct","size":32,"fields":{"n":{"offset":{"$value":"p"},"type":"u32"}}}},"fields":{
        "items":{"root":{"rva":{"$value":"p"}},"layout":)" + c.layout + "}}}}";
    store::RecipeDocument recipe = recipe_with(reader, R"({"p":{"method":"m"}})", R"([{"id":"m"}])");
    for (bool cross : {false, true}) {
      json::Value readiness = check_reader_readiness(recipe, source_build, cross ? other_build : source_build);
      std::vector<std::string> literals;
      for (const json::Value& record : readiness.find("addressInputs")->as_array()) {
        const std::string kind = string_or_mark(record.find("kind"));
        if (kind == "literal-offset" || !kind.starts_with("literal-")) continue;
        std::string path = string_or_mark(record.find("path"));
        path.erase(0, std::string("/reader/profile/").size());
        const bool implied = record.find("implied") != nullptr;
        literals.push_back(kind + "|" + path + "|" + json::to_compact_string(*record.find("value")) + "|" +
                           (implied ? "implied" : "written"));
        const std::string reason = string_or_mark(record.find("reason"));
        EXPECT_EQ(reason, kind == "literal-stride" ? "LITERAL_STRIDE_REMAINS_SOURCE_BUILD_INPUT"
                                                   : "LITERAL_ELEMENT_SIZE_REMAINS_SOURCE_BUILD_INPUT");
        EXPECT_EQ(record.find("blocksTargetReader")->as_bool(), cross);
        EXPECT_EQ(record.find("nextAction") != nullptr, implied);
      }
      EXPECT_EQ(literals, c.literals);
    }
  }
  // A lookup's table entry size, on a chain step and on a root.
  store::RecipeDocument lookups = recipe_with(R"({"kind":"profile","profile":{"fields":{
      "byStep":{"root":{"rva":{"$value":"p"}},"pointerChain":[{"lookup":{"keyOffset":{"$value":"p"},
                "valueOffset":{"$value":"p"},"objectKeyOffset":{"$value":"p"},"stride":24}}],"type":"u32"},
      "byRoot":{"root":{"rva":{"$value":"p"},"lookup":{"valueOffset":{"$value":"p"},"objectKeyOffset":"0x8",
                "stride":{"$value":"p"}}},"type":"u32"}}}})",
                                              R"({"p":{"method":"m"}})", R"([{"id":"m"}])");
  json::Value readiness = check_reader_readiness(lookups, source_build, other_build);
  std::vector<std::string> blocked;
  for (const json::Value& record : readiness.find("blockedInputs")->as_array()) {
    blocked.push_back(string_or_mark(record.find("kind")) + "|" + string_or_mark(record.find("path")) + "|" +
                      string_or_mark(record.find("reason")));
  }
  EXPECT_EQ(blocked, (std::vector<std::string>{
                         "literal-offset|/reader/profile/fields/byRoot/root/lookup/objectKeyOffset|"
                         "LITERAL_OFFSET_REMAINS_SOURCE_BUILD_INPUT",
                         "literal-entry-size|/reader/profile/fields/byStep/pointerChain/0/lookup/stride|"
                         "LITERAL_ENTRY_SIZE_REMAINS_SOURCE_BUILD_INPUT",
                     }));
}

// A bounded program of the source build: its steps in a selector,
// collection or predicate frame.
std::string program(std::string_view frame, std::string_view steps) {
  return std::string(R"({)") + std::string(frame) +
         R"("scope":"the table","limits":{"maxReads":64,"maxBytes":4096,"maxIterations":64,"maxMatches":64},"steps":)" +
         std::string(steps) + "}";
}
constexpr std::string_view selector_frame = R"("schema":"kelbrin.bounded-selector.v1",)";
constexpr std::string_view collection_frame = R"("schema":"kelbrin.bounded-collection.v1",)";

// The numbers a bounded program or a list addresses memory with are literals
// of the source build: a term added to an address, a factor an index is
// scaled by (a `let` counts where it is used), the offset a decode takes out
// of bytes read, a walk's link offset written or implied, a mask and a loop's
// start. A loop's count and a value that is only compared are none. A pointer the program
// loaded and reads (or has the field read) with nothing added is read at an
// offset of 0 written nowhere. An array of one item
// never steps, so its stride and item size are none either.
TEST(ReaderBindingClassification, ProgramsListsAndSingleItemsAddressMemoryWithLiterals) {
  const std::string global = R"({"rva":{"$value":"p"},"targetKind":"module_rva"})";
  struct Case {
    const char* name;
    std::string field;                  // the `items` field's definition
    std::vector<std::string> literals;  // kind | path below the field | value | implied
  } cases[] = {
      {"a selector's offsets from a global",
       R"({"root":{"selector":)" +
           program(selector_frame, R"([{"op":"read","name":"p","type":"pointer","address":{"op":"add","operands":[)" +
                                       global + R"(,{"offset":"0x10"}]}},
               {"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"integer":"0x8"}]}}])") +
           R"(},"type":"u32"})",
       {"literal-offset|root/selector/steps/0/address/operands/1/offset|\"0x10\"|written",
        "literal-offset|root/selector/steps/1/address/operands/1/integer|\"0x8\"|written"}},
      {"a collection's count offset, element size, and a tag's offset",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":)" +
           program(collection_frame, R"([
               {"op":"read","name":"n","type":"u32","address":{"op":"add","operands":[{"ref":"address"},{"integer":"0xc"}]}},
               {"op":"let","name":"size","value":{"integer":"0x20"}},
               {"op":"scan","id":"s","index":"i","count":{"ref":"n"},"maxCount":64,"maxIterations":64,"steps":[
                 {"op":"read","name":"entry","type":"bytes","size":16,"address":{"op":"add","operands":[{"ref":"address"},
                   {"op":"mul","operands":[{"ref":"i"},{"ref":"size"}]}]}},
                 {"op":"filter","test":{"op":"ne","operands":[{"op":"decode","type":"u32","operands":[{"ref":"entry"}],
                   "offset":{"offset":"0x4"}},{"integer":"7"}]}},
                 {"op":"emit","address":{"op":"add","operands":[{"ref":"address"},{"op":"mul","operands":[{"ref":"i"},{"integer":"0x20"}]}]}}]}])") +
           "}}",
       {"literal-offset|layout/program/steps/0/address/operands/1/integer|\"0xc\"|written",
        "literal-stride|layout/program/steps/1/value/integer|\"0x20\"|written",
        "literal-offset|layout/program/steps/2/steps/1/test/operands/0/offset/offset|\"0x4\"|written",
        "literal-stride|layout/program/steps/2/steps/2/address/operands/1/operands/1/integer|\"0x20\"|written"}},
      {"a walk's written link offset",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":)" +
           program(collection_frame, R"([{"op":"walk","id":"w","node":"n","head":{"ref":"address"},"nextOffset":"0x18",
               "maxNodes":16,"steps":[{"op":"emit","address":{"op":"add","operands":[{"ref":"n"},{"integer":"0x20"}]}}]}])") +
           "}}",
       {"literal-offset|layout/program/steps/0/nextOffset|\"0x18\"|written",
        "literal-offset|layout/program/steps/0/steps/0/address/operands/1/integer|\"0x20\"|written"}},
      {"a walk's implied link offset, its nodes structs",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"bounded_collection","item":{"ref":"Sized"},"program":)" +
           program(collection_frame, R"([{"op":"walk","id":"w","node":"n","head":{"ref":"address"},"maxNodes":16,
               "steps":[{"op":"emit","address":{"ref":"n"}}]}])") +
           "}}",
       {"literal-offset|layout/program/steps/0/nextOffset|8|implied"}},
      {"a walk's nodes read in place",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":)" +
           program(collection_frame, R"([{"op":"walk","id":"w","node":"n","head":{"ref":"address"},"nextOffset":"0x8",
               "maxNodes":16,"steps":[{"op":"emit","address":{"ref":"n"}}]}])") +
           "}}",
       {"literal-offset|layout/program/steps/0/nextOffset|\"0x8\"|written",
        "literal-offset|layout/program/steps/0/steps/0/address|0|implied"}},
      {"a read at a pointer the program loaded",
       R"({"root":{"selector":)" +
           program(selector_frame, R"([{"op":"read","name":"p","type":"pointer","address":)" + global + R"(},
               {"op":"read","name":"kind","type":"u32","address":{"op":"and","operands":[{"ref":"p"},{"integer":"-16"}]}},
               {"op":"assert","test":{"op":"eq","operands":[{"ref":"kind"},{"integer":"2"}]}},
               {"op":"match","address":{"ref":"p"}}])") +
           R"(},"pointerChain":[{"offset":{"$value":"p"},"dereference":false}],"type":"u32"})",
       {"literal-offset|root/selector/steps/1/address/operands/1/integer|\"-16\"|written",
        "literal-offset|root/selector/steps/1/address|0|implied"}},
      {"a matched pointer read in place",
       R"({"root":{"selector":)" +
           program(selector_frame, R"([{"op":"read","name":"p","type":"pointer","address":)" + global + R"(},
               {"op":"let","name":"q","value":{"ref":"p"}},{"op":"match","address":{"ref":"q"}}])") +
           R"(},"type":"u32"})",
       {"literal-offset|root/selector/steps/2/address|0|implied"}},
      {"a mask and a loop's start are terms; its count and compared values are not",
       R"({"root":{"selector":)" +
           program(selector_frame, R"([{"op":"let","name":"mask","value":{"integer":"-16"}},
               {"op":"scan","id":"s","index":"i","start":{"integer":"4"},"count":{"integer":"8"},"maxCount":8,"maxIterations":8,"steps":[
                 {"op":"read","name":"v","type":"u64","address":{"op":"and","operands":[{"op":"add","operands":[)" +
                                       global + R"(,{"op":"shl","operands":[{"ref":"i"},{"integer":"3"}]}]},{"ref":"mask"}]}},
                 {"op":"assert","test":{"op":"gt","operands":[{"ref":"v"},{"integer":"0x100"}]}},
                 {"op":"match","address":{"ref":"v"}}]}])") +
           R"(},"type":"u32"})",
       {"literal-offset|root/selector/steps/1/start/integer|\"4\"|written",
        "literal-stride|root/selector/steps/1/steps/0/address/operands/0/operands/1/operands/1/integer|\"3\"|written",
        "literal-offset|root/selector/steps/0/value/integer|\"-16\"|written",
        "literal-offset|root/selector/steps/1/steps/2/address|0|implied"}},
      {"bound in the program: the way out",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":)" +
           program(collection_frame, R"([{"op":"walk","id":"w","node":"n","head":{"ref":"address"},"nextOffset":{"$value":"p"},
               "maxNodes":16,"steps":[{"op":"emit","address":{"op":"add","operands":[{"ref":"n"},{"offset":{"$value":"p"}}]}}]}])") +
           "}}",
       {}},
      {"a stable guard and a predicate guard",
       R"({"root":{"rva":{"$value":"p"}},"type":"u32","guards":[{"kind":"stable","offset":"0x4","size":4},)" +
           program(R"("kind":"predicate","phase":"before",)", R"([{"op":"read","name":"f","type":"u32","address":{"op":"sub","operands":[{"ref":"address"},{"offset":"0x8"}]}},
               {"op":"assert","test":{"op":"eq","operands":[{"ref":"f"},{"integer":"1"}]}}])") +
           "]}",
       {"literal-offset|guards/0/offset|\"0x4\"|written",
        "literal-offset|guards/1/steps/0/address/operands/1/offset|\"0x8\"|written"}},
      {"a list's implied link offset",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"linked_list","maxItems":8,"item":{"type":"u32"}}})",
       {"literal-offset|layout/nextOffset|8|implied"}},
      {"one item written as its count",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"array","count":1,"stride":"0x20","item":{"type":"u32"}}})", {}},
      {"one item as its maxItems",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"array","maxItems":"0x1","item":{"ref":"Sized"}}})", {}},
      {"one item as a fixed parameter",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"array","count":{"$value":"one"},"stride":24,"item":{"type":"u32"}}})",
       {}},
      {"two items step",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"array","count":2,"stride":24,"item":{"type":"u32"}}})",
       {"literal-stride|layout/stride|24|written"}},
  };
  const std::string fixed_one =
      R"({"p":{"method":"m"},"one":{"value":1,"source":)" + json::to_compact_string(json::build_identity_to_json(other_build)) + "}}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reader = R"({"kind":"profile","profile":{"types":{
        "Sized":{"kind":"struct","size":32,"fields":{"n":{"offset":{"$value":"p"},"type":"u32"}}}},"fields":{"items":)" +
                               c.field + "}}}";
    store::RecipeDocument recipe = recipe_with(reader, fixed_one, R"([{"id":"m"}])");
    for (bool cross : {false, true}) {
      json::Value readiness = check_reader_readiness(recipe, source_build, cross ? other_build : source_build);
      std::vector<std::string> literals;
      for (const json::Value& record : readiness.find("addressInputs")->as_array()) {
        const std::string kind = string_or_mark(record.find("kind"));
        if (!kind.starts_with("literal-")) continue;
        std::string path = string_or_mark(record.find("path"));
        path.erase(0, std::string("/reader/profile/fields/items/").size());
        const bool implied = record.find("implied") != nullptr;
        literals.push_back(kind + "|" + path + "|" + json::to_compact_string(*record.find("value")) + "|" +
                           (implied ? "implied" : "written"));
        EXPECT_EQ(string_or_mark(record.find("reason")), kind == "literal-stride"
                                                             ? "LITERAL_STRIDE_REMAINS_SOURCE_BUILD_INPUT"
                                                             : "LITERAL_OFFSET_REMAINS_SOURCE_BUILD_INPUT");
        EXPECT_EQ(string_or_mark(record.find("field")), "items");
        EXPECT_EQ(record.find("blocksTargetReader")->as_bool(), cross);
        EXPECT_EQ(record.find("nextAction") != nullptr, implied);
      }
      EXPECT_EQ(literals, c.literals);
      EXPECT_EQ(readiness.find("inspectionComplete")->as_bool(), true);
    }
    auto checked = check_reader_bindings(recipe, source_build, other_build, {"items"});
    EXPECT_EQ(!checked && checked.error().code == "READER_BINDINGS_REQUIRED", !c.literals.empty())
        << (checked ? json::to_compact_string(*checked) : checked.error().message);
  }
}

// Every literal a bounded program forms an address with is an input, however
// it is combined: `or`/`xor` like an added offset, a divisor, right shift or
// modulus like a factor, directly or through a `let`, a predicate guard's
// `or` and an `and` mask included. An address the program writes down (read, walked or
// emitted, alone or computed from literals, or a literal a loop index is
// added to) is a fixed address of the source process: it blocks on every
// build, as a root's `address` does, so a migration is never ready with it.
TEST(ReaderBindingClassification, EveryLiteralAProgramFormsAnAddressWithIsAnInput) {
  const std::string global = R"({"rva":{"$value":"p"},"targetKind":"module_rva"})";
  const std::string read_p = R"({"op":"read","name":"p","type":"pointer","address":)" + global + "}";
  const auto selector = [&](std::string_view steps) {
    return R"({"root":{"selector":)" + program(selector_frame, steps) + R"(},"type":"u32"})";
  };
  const auto collection = [&](std::string_view steps) {
    return R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":)" +
           program(collection_frame, steps) + "}}";
  };
  const auto at = [&](std::string_view address) {
    return selector("[" + read_p + R"(,{"op":"match","address":)" + std::string(address) + "}]");
  };
  struct Case {
    const char* name;
    std::string field;                  // the `items` field's definition
    std::vector<std::string> inputs;    // kind | path below the field | value
  } cases[] = {
      {"a selector reading a pointer at a literal address",
       selector(R"([{"op":"read","name":"p","type":"pointer","address":{"integer":"0x140005000"}},
                    {"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"integer":"0x10"}]}}])"),
       {"absolute-address|root/selector/steps/0/address/integer|\"0x140005000\"",
        "literal-offset|root/selector/steps/1/address/operands/1/integer|\"0x10\""}},
      {"a literal address through a let",
       selector(R"([{"op":"let","name":"g","value":{"integer":"0x140005000"}},
                    {"op":"read","name":"p","type":"pointer","address":{"ref":"g"}},
                    {"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"offset":{"$value":"p"}}]}}])"),
       {"absolute-address|root/selector/steps/0/value/integer|\"0x140005000\""}},
      {"an address computed from literals",
       selector(R"([{"op":"read","name":"p","type":"pointer","address":{"op":"or","operands":[
                      {"op":"shl","operands":[{"integer":"0x14"},{"integer":"28"}]},{"integer":"0x5000"}]}},
                    {"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"offset":{"$value":"p"}}]}}])"),
       {"absolute-address|root/selector/steps/0/address/operands/0/operands/0/integer|\"0x14\"",
        "absolute-address|root/selector/steps/0/address/operands/0/operands/1/integer|\"28\"",
        "absolute-address|root/selector/steps/0/address/operands/1/integer|\"0x5000\""}},
      {"a collection emitting a literal address",
       collection(R"([{"op":"emit","address":{"integer":"0x140006000"}}])"), {"absolute-address|layout/program/steps/0/address/integer|\"0x140006000\""}},
      {"a table at a literal address an index steps over",
       collection(R"([{"op":"scan","id":"s","index":"i","count":{"integer":"4"},"maxCount":4,"maxIterations":4,"steps":[
                      {"op":"emit","address":{"op":"add","operands":[{"integer":"0x140006000"},
                        {"op":"mul","operands":[{"ref":"i"},{"integer":"0x18"}]}]}}]}])"),
       {"absolute-address|layout/program/steps/0/steps/0/address/operands/0/integer|\"0x140006000\"",
        "literal-stride|layout/program/steps/0/steps/0/address/operands/1/operands/1/integer|\"0x18\""}},
      {"or", at(R"({"op":"or","operands":[{"ref":"p"},{"integer":"0x8"}]})"),
       {"literal-offset|root/selector/steps/1/address/operands/1/integer|\"0x8\""}},
      {"xor", at(R"({"op":"xor","operands":[{"integer":"0x30"},{"ref":"p"}]})"),
       {"literal-offset|root/selector/steps/1/address/operands/0/integer|\"0x30\""}},
      {"shr", at(R"({"op":"shr","operands":[{"ref":"p"},{"integer":"4"}]})"),
       {"literal-stride|root/selector/steps/1/address/operands/1/integer|\"4\""}},
      {"div", at(R"({"op":"add","operands":[{"ref":"p"},{"op":"div","operands":[{"op":"u64","operands":[{"ref":"p"}]},{"integer":"0x40"}]}]})"),
       {"literal-stride|root/selector/steps/1/address/operands/1/operands/1/integer|\"0x40\""}},
      {"mod", at(R"({"op":"add","operands":[{"ref":"p"},{"op":"mod","operands":[{"ref":"p"},{"offset":"0x100"}]}]})"),
       {"literal-stride|root/selector/steps/1/address/operands/1/operands/1/offset|\"0x100\""}},
      {"or through a let",
       selector("[" + read_p + R"(,{"op":"let","name":"tag","value":{"integer":"0x2"}},
                    {"op":"match","address":{"op":"or","operands":[{"ref":"p"},{"ref":"tag"}]}}])"),
       {"literal-offset|root/selector/steps/1/value/integer|\"0x2\""}},
      {"a predicate guard's or offset",
       R"({"root":{"rva":{"$value":"p"}},"type":"u32","guards":[)" +
           program(R"("kind":"predicate","phase":"before",)", R"([{"op":"read","name":"f","type":"u32","address":{"op":"or","operands":[{"ref":"address"},{"offset":"0x4"}]}},
               {"op":"assert","test":{"op":"eq","operands":[{"ref":"f"},{"integer":"1"}]}}])") +
           "]}",
       {"literal-offset|guards/0/steps/0/address/operands/1/offset|\"0x4\""}},
      {"a mask through a let is a term",
       selector("[" + read_p + R"(,{"op":"let","name":"mask","value":{"integer":"-16"}},
                    {"op":"match","address":{"op":"add","operands":[{"op":"and","operands":[{"ref":"p"},{"ref":"mask"}]},{"offset":{"$value":"p"}}]}}])"),
       {"literal-offset|root/selector/steps/1/value/integer|\"-16\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reader = R"({"kind":"profile","profile":{"fields":{"items":)" + c.field + "}}}";
    store::RecipeDocument recipe = recipe_with(reader, R"({"p":{"method":"m"}})", R"([{"id":"m"}])");
    bool fixed_address = false;
    for (bool cross : {false, true}) {
      json::Value readiness = check_reader_readiness(recipe, source_build, cross ? other_build : source_build);
      std::vector<std::string> inputs;
      for (const json::Value& record : readiness.find("addressInputs")->as_array()) {
        const std::string kind = string_or_mark(record.find("kind"));
        if (kind != "absolute-address" && !kind.starts_with("literal-")) continue;
        std::string path = string_or_mark(record.find("path"));
        path.erase(0, std::string("/reader/profile/fields/items/").size());
        inputs.push_back(kind + "|" + path + "|" + json::to_compact_string(*record.find("value")));
        const bool absolute = kind == "absolute-address";
        fixed_address = fixed_address || absolute;
        EXPECT_EQ(record.find("blocksTargetReader")->as_bool(), cross || absolute) << path;
        if (absolute) {
          EXPECT_EQ(string_or_mark(record.find("reason")), "FIXED_VA_HAS_NO_PROCESS_SCOPE_PROOF");
        }
      }
      EXPECT_EQ(inputs, c.inputs);
      EXPECT_EQ(readiness.find("ready")->as_bool(), cross ? c.inputs.empty() : !fixed_address)
          << json::to_compact_string(readiness);
      EXPECT_EQ(readiness.find("blockedInputs")->as_array().empty(), cross ? c.inputs.empty() : !fixed_address);
    }
    auto checked = check_reader_bindings(recipe, source_build, other_build, {"items"});
    EXPECT_EQ(!checked && checked.error().code == "READER_BINDINGS_REQUIRED", !c.inputs.empty());
  }
}

// A reader input bound to a method whose answer the migration withdrew
// blocks on any build, still formally bound.
TEST(ReaderReadiness, InputsBoundToUnverifiedAnswersBlock) {
  store::RecipeDocument recipe = recipe_with(
      R"({"kind":"profile","profile":{"fields":{
          "hp":{"root":{"rva":{"$value":"player"},"dereference":true},"pointerChain":[{"offset":{"$value":"hp"},"dereference":false}],"type":"u32"},
          "mp":{"root":{"rva":{"$value":"player"},"dereference":true},"pointerChain":[{"offset":{"$value":"mp_offset"},"dereference":false}],"type":"u32"}}}})",
      R"({"player":{"method":"player"},"mp_offset":{"method":"mp"}})", R"([{"id":"player"},{"id":"hp"},{"id":"mp"}])");
  EXPECT_TRUE(check_reader_readiness(recipe, source_build, other_build).find("ready")->as_bool());
  for (const BuildIdentity& target : {source_build, other_build}) {
    json::Value readiness = check_reader_readiness(recipe, source_build, target, {"mp"});
    EXPECT_FALSE(readiness.find("ready")->as_bool());
    EXPECT_EQ(json::to_compact_string(*readiness.find("affectedFields")), R"(["mp"])");
    const json::Array& blocked = readiness.find("blockedInputs")->as_array();
    ASSERT_EQ(blocked.size(), 1u) << json::to_compact_string(readiness);
    EXPECT_EQ(string_or_mark(blocked[0].find("path")), "/reader/profile/fields/mp/pointerChain/0/offset");
    EXPECT_EQ(string_or_mark(blocked[0].find("reason")), "TARGET_ANSWER_UNVERIFIED");
    EXPECT_TRUE(blocked[0].find("formallyBound")->as_bool());
  }
}

TEST(LegacyBindingCandidates, MatchByPathNameOrSourceValue) {
  store::RecipeDocument recipe = recipe_with("null", "{}",
                                             R"([{"id":"m","source":{"value":"0x1000"}},{"id":"m2","source":{"value":"0x1020"}},
                                                 {"id":"m3","source":{"value":"8"}}])");
  struct Case {
    std::string tree;
    std::string field;  // "" for none
    std::string value;
    std::vector<std::string> associations;
  } cases[] = {
      {R"([{"path":"/fields/health/address"},{"path":"/profile/fields/health/address"},
           {"path":"/reader/profile/fields/health/address"},{"readerPath":"/fields/other"}])",
       "", R"("0x0")", {"declared-path", "declared-path", "declared-path"}},
      {R"({"/profile/fields/health/address":{"methodId":"m"},"profile/fields/health/address":{"methodId":"m"}})", "",
       R"("0x0")", {"declared-path"}},
      {R"([{"name":"health"},{"name":"heal"}])", "health.max", R"("0x0")", {"declared-name"}},
      {R"([{"name":"health"}])", "health_bonus", R"("0x0")", {"declared-name"}},
      {R"([{"name":"health"}])", "", R"("0x0")", {}},
      {R"([{"path":"/fields/health/address","locatorRecipes":[{"methodId":"a"},{"methodId":"b"},{"method":"c"}]},
           {"path":"/fields/health/address","locatorRecipes":[]}])",
       "", R"("0x0")", {"declared-path", "declared-path", "declared-path"}},
      {R"([{"methodId":"m","addend":16},{"methodId":"m","addend":"0x10"},{"methodId":"m2","addend":"-16"},
           {"methodId":"m3","addend":"-16"},{"methodId":"nobody"},{"methodId":"m","addend":"-"}])",
       "", R"("0x1010")", {"source-value-and-addend-candidate", "source-value-and-addend-candidate",
                           "source-value-and-addend-candidate"}},
      {R"([{"methodId":"m","addend":16}])", "", R"({"$value":"x"})", {}},
  };
  for (const Case& c : cases) {
    json::Value value = parse(c.value);
    std::optional<std::string> field;
    if (!c.field.empty()) field = c.field;
    CandidateQuery query{recipe, "/reader/profile/fields/health/address", field, value};
    json::Array out;
    collect_binding_candidates(parse(c.tree), std::nullopt, query, out);
    std::vector<std::string> associations;
    for (const json::Value& candidate : out) {
      associations.push_back(string_or_mark(candidate.find("association")));
      EXPECT_EQ(string_or_mark(candidate.find("role")), "candidate-declaration-only");
      EXPECT_FALSE(candidate.find("formalBinding")->as_bool());
    }
    EXPECT_EQ(associations, c.associations) << c.tree;
  }
}

TEST(ReaderReadiness, OutcomesByReaderKind) {
  struct Case {
    std::string reader;
    bool cross;
    bool ready;
    std::string scope;
    std::string next_starts;
    std::vector<std::string> affected;
  } cases[] = {
      {"null", false, true, "locator-only", "No reader is declared", {}},
      {R"({"kind":"script","entry":"x.mjs","address":"0x1"})", true, true, "locator-only", "Address bindings inside", {}},
      {R"({"kind":"profile","profile":{"fields":{"hp":{"address":{"$value":"p"}}}}})", true, true, "reader-bindings",
       "No blocking", {}},
      {R"({"kind":"profile","profile":{"fields":{"hp":{"rva":1}}}})", false, true, "locator-only", "No blocking", {}},
      {R"({"kind":"profile","profile":{"fields":{"hp":{"rva":1,"x":{"rva":2}},"mp":{"rva":3}},"root":{"rva":4}}})", true,
       false, "locator-only", "Use declared method-id", {"hp", "mp"}},
      {R"({"kind":"Profile","profile":{"fields":{"hp":{"rva":1}}}})", true, true, "locator-only", "No reader", {}},
      // A reference outside an address member is inspected too: a pointer
      // chain's offset naming nothing bound blocks on either build, one fed
      // by a declared method does not.
      {R"({"kind":"profile","profile":{"fields":{"hp":{"address":{"$value":"p"},"offsets":[{"$value":"off"}]}}}})",
       true, false, "locator-only", "Use declared method-id", {"hp"}},
      {R"({"kind":"profile","profile":{"fields":{"hp":{"rva":1,"offsets":[8,{"$value":"off"}]}}}})", false, false,
       "locator-only", "Use declared method-id", {"hp"}},
      {R"({"kind":"profile","profile":{"fields":{"hp":{"address":{"base":{"$value":"p"}},"size":{"$value":"p"}}}}})",
       true, true, "reader-bindings", "No blocking", {}},
  };
  for (const Case& c : cases) {
    store::RecipeDocument recipe = recipe_with(c.reader, R"({"p":{"method":"m"}})", R"([{"id":"m"}])");
    json::Value readiness = check_reader_readiness(recipe, source_build, c.cross ? other_build : source_build);
    EXPECT_EQ(readiness.find("ready")->as_bool(), c.ready) << c.reader;
    EXPECT_EQ(string_or_mark(readiness.find("scope")), c.scope) << c.reader;
    EXPECT_TRUE(string_or_mark(readiness.find("nextAction")).starts_with(c.next_starts)) << c.reader;
    EXPECT_EQ(readiness.find("crossBuild")->as_bool(), c.cross);
    std::vector<std::string> affected;
    for (const json::Value& f : readiness.find("affectedFields")->as_array()) affected.push_back(f.as_string());
    EXPECT_EQ(affected, c.affected) << c.reader;
    for (std::string_view key : {"semanticProof", "readerRewritten", "structureBindingsApplied"}) {
      EXPECT_FALSE(readiness.find(key)->as_bool());
    }
  }
  {
    store::RecipeDocument chained = recipe_with(
        R"({"kind":"profile","profile":{"fields":{"hp":{"address":{"$value":"p"},"offsets":[{"$value":"off"}]}}}})",
        R"({"p":{"method":"m"}})", R"([{"id":"m"}])");
    json::Value readiness = check_reader_readiness(chained, source_build, other_build);
    const json::Array& inputs = readiness.find("addressInputs")->as_array();
    ASSERT_EQ(inputs.size(), 2u) << "the address reference is recorded once";
    EXPECT_EQ(string_or_mark(inputs[1].find("kind")), "parameter-reference");
    EXPECT_EQ(string_or_mark(inputs[1].find("path")), "/reader/profile/fields/hp/offsets/0");
    EXPECT_EQ(string_or_mark(inputs[1].find("reason")), "FORMAL_PARAMETER_UNRESOLVED");
  }
  store::RecipeDocument recipe = recipe_with("null");
  recipe.checks = parse(R"([1])");
  recipe.metadata["semanticAdmission"] = parse(R"("from-metadata")");
  EXPECT_EQ(*check_reader_readiness(recipe, source_build, source_build).find("semanticAdmission")->find("value"),
            parse(R"("from-metadata")"));
  recipe.checks = parse(R"({"semanticAdmission":"from-checks"})");
  EXPECT_EQ(*check_reader_readiness(recipe, source_build, source_build).find("semanticAdmission")->find("value"),
            parse(R"("from-checks")"));
}

TEST(ReaderInputs, FieldSubsetBindingAndCrossBuildGate) {
  const std::string reader =
      R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","id":"p","fields":{
           "health":{"root":{"rva":{"$value":"base"}},"type":"u32"},
           "mana":{"root":{"rva":"0x20"},"type":"u32"}}}})";
  store::RecipeDocument recipe = recipe_with(reader, R"({"base":{"method":"m"}})", R"([{"id":"m"}])");

  auto whole = reader_with_field_subset(recipe.reader, {});
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, recipe.reader);
  auto health = reader_with_field_subset(recipe.reader, {"health"});
  ASSERT_TRUE(health) << health.error().message;
  EXPECT_EQ(health->find("profile")->find("fields")->as_object().size(), 1u);
  EXPECT_EQ(reader_with_field_subset(recipe.reader, {"nope"}).error().code, "FIELD_UNKNOWN");

  auto bound = bind_reader_parameters(recipe.reader, parse(R"({"base":"0x10"})"), {"health"});
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(*bound->find("profile")->find("fields")->find("health")->find("root")->find("rva"), parse(R"("0x10")"));
  EXPECT_EQ(bind_reader_parameters(recipe.reader, parse("{}"), {}).error().code, "PARAMETER_UNRESOLVED");

  // The fixed RVA of mana blocks only on another build, and only when mana is selected.
  EXPECT_TRUE(check_reader_bindings(recipe, source_build, source_build, {}));
  EXPECT_TRUE(check_reader_bindings(recipe, source_build, other_build, {"health"}));
  auto refused = check_reader_bindings(recipe, source_build, other_build, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "READER_BINDINGS_REQUIRED");
  EXPECT_EQ(refused.error().details.find("affectedFields")->as_array().size(), 1u);

  store::RecipeDocument script = recipe_with(R"({"kind":"script","entry":"e.mjs","rva":"0x1"})");
  EXPECT_TRUE(check_reader_bindings(script, source_build, other_build, {"anything"}));
}

}  // namespace
}  // namespace kelbrin::recipes
