// The rule that tells two answers of one recipe apart on the target, the
// places and widths it reads from a recipe, and the unverified step result.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "migration/answer_conflicts.h"

namespace kelbrin::migration {
namespace {

json::Value answer_json(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// "method: others | reads" for each conflicted method.
std::vector<std::string> flattened(const std::map<std::string, AnswerConflict>& found) {
  std::vector<std::string> out;
  for (const auto& [method, conflict] : found) {
    std::string line = method + ":";
    for (const std::string& m : conflict.methods) line += " " + m;
    line += " |";
    for (const std::string& r : conflict.reads) line += " " + r;
    out.push_back(line);
  }
  return out;
}

ReadPlace place(std::string label, std::string object, __int128 source, __int128 target, std::uint64_t width,
                std::vector<std::string> methods = {}, std::string space = "field") {
  return ReadPlace{std::move(label), std::move(space), {object, object}, {source, target}, {width, width},
                   std::move(methods)};
}

// An answer the reader does not use: compared with every read of its space.
ReadPlace loose(std::string method, __int128 source, __int128 target) {
  return ReadPlace{method, "field", {}, {source, target}, {1, 1}, {method}};
}

TEST(AnswerConflicts, ReadsOfOneObjectConflictWhereTheyMeetOnOneBuildOnly) {
  struct Case {
    const char* name;
    ReadPlace a, b;
    bool conflict;
  } cases[] = {
      {"different in the source, equal on the target", place("a", "p", 0x4, 0xc, 1), place("b", "p", 0x8, 0xc, 1), true},
      {"spans that come to overlap", place("a", "p", 0x0, 0x8, 4), place("b", "p", 0x10, 0xa, 4), true},
      {"the wider span reaches the other", place("a", "p", 0x0, 0x8, 8), place("b", "p", 0x20, 0xf, 1), true},
      {"overlapping in the source, apart on the target", place("a", "p", 0x8, 0x10, 4), place("b", "p", 0x9, 0x20, 1),
       true},
      {"adjacent spans", place("a", "p", 0x0, 0x8, 4), place("b", "p", 0x10, 0xc, 4), false},
      {"apart on both builds", place("a", "p", 0x0, 0x8, 4), place("b", "p", 0x4, 0x20, 4), false},
      {"equal in the source build too", place("a", "p", 0x8, 0xc, 4), place("b", "p", 0x8, 0xc, 4), false},
      {"overlapping in the source, moved together", place("a", "p", 0x8, 0x10, 4), place("b", "p", 0x9, 0x11, 1), false},
      {"a member moved within its struct", place("a", "p", 0x8, 0x10, 16), place("b", "p", 0x8, 0x18, 4), false},
      {"straddling at another distance", place("a", "p", 0x8, 0x10, 8), place("b", "p", 0xc, 0x16, 8), true},
      {"inside on one build only", place("a", "p", 0x8, 0x10, 8), place("b", "p", 0xc, 0xe, 4), true},
      {"negative displacements", place("a", "p", -0x10, -0x8, 4), place("b", "p", 0x0, -0x8, 4), true},
      {"another space", place("a", "p", 0x4, 0xc, 1), place("b", "p", 0x8, 0xc, 1, {}, "rva:game.exe"), false},
      {"two objects", place("a", "item", 0x4, 0xc, 1), place("b", "player", 0x8, 0xc, 1), false},
      {"an answer the reader does not use", loose("a", 0x4, 0xc), place("b", "player", 0x8, 0xc, 1), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reads_conflict(c.a, c.b), c.conflict) << c.name;
    EXPECT_EQ(reads_conflict(c.b, c.a), c.conflict) << c.name << " (the other way)";
  }
}

// The methods that place one read and not the other are at fault (a base
// both share is not), each naming the other side's and its place; a read
// of literals only (a source-build input, listed as such) withdraws
// nothing.
TEST(AnswerConflicts, TheAnswersThatPlaceOnlyOneOfTwoReadsAreWithdrawn) {
  analysis::SearchBudget budget{.limit = analysis::max_command_analysis, .kind = &analysis::analysis_budget_kind};
  const auto found = *find_answer_conflicts({
      place("/a", "p", 0x4, 0xc, 1, {"a", "base"}),
      place("/b", "p", 0x8, 0xc, 1, {"b", "base"}),
      place("/c", "p", 0x10, 0xc, 1, {"c"}),
      place("/d", "p", 0x14, 0x18, 1, {"d"}),
      place("/vtable", "p", 0x0, 0x0, 8, {}),
      place("/e", "p", 0x20, 0x4, 4, {"e"}),
  }, budget);
  EXPECT_EQ(flattened(found), (std::vector<std::string>{
                                  "a: b c | /b /c",
                                  "b: a c | /a /c",
                                  "base: c | /c",
                                  "c: a b base | /a /b",
                              }));
}

// Answers of one place by the thousand: the pairs compared draw from the
// command's budget, and the conflicts held from their own bound.
TEST(AnswerConflicts, ManyAnswersOfOnePlaceAreBounded) {
  std::vector<ReadPlace> reads;
  for (int i = 0; i < 3000; ++i) {
    const std::string m = "m" + std::to_string(i);
    reads.push_back(place("/" + m, "p", 4 * i, 0xc, 1, {m}));
  }
  analysis::SearchBudget small{.limit = 1000, .kind = &analysis::analysis_budget_kind};
  auto spent = find_answer_conflicts(reads, small);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().code, "ANALYSIS_LIMIT");
  EXPECT_EQ(spent.error().details.find("member")->as_string(), "conflicts");
  // 3,000 answers of one place meet in 4.5 million pairs, past the bound.
  analysis::SearchBudget whole{.limit = analysis::max_command_analysis, .kind = &analysis::analysis_budget_kind};
  auto held = find_answer_conflicts(reads, whole);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, "ANALYSIS_LIMIT");
  EXPECT_EQ(held.error().details.find("member")->as_string(), "conflicts");
  EXPECT_EQ(held.error().details.find("limit")->as_u64(), max_answer_conflicts);
}

// Reads of a recipe's reader, each method answering `source` -> `target`.
struct Answered {
  const char* id;
  const char* source;
  const char* target;
};

store::RecipeDocument recipe_of(const std::vector<Answered>& answers, std::string_view reader,
                                std::string_view parameters = "{}") {
  store::RecipeDocument recipe;
  recipe.id = "r";
  for (const Answered& a : answers) {
    recipe.methods.push_back(json::make_object(
        {{"id", json::Value(a.id)}, {"moduleName", json::Value("Game.exe")},
         {"source", json::make_object({{"value", json::Value(a.source)}})}}));
  }
  recipe.parameters = answer_json(parameters);
  recipe.reader = answer_json(reader);
  return recipe;
}

json::Object results_of(const std::vector<Answered>& answers, std::string_view offset_kind = "field_displacement") {
  json::Object results;
  for (const Answered& a : answers) {
    const std::string_view kind = std::string_view(a.id) == "player" ? "module_rva" : offset_kind;
    results.set(a.id, json::make_object({{"complete", json::Value(true)},
                                         {"value", json::make_object({{"kind", json::Value(kind)},
                                                                      {"value", json::Value(a.target)}})}}));
  }
  return results;
}

std::map<std::string, std::vector<std::string>> conflicting_methods(const store::RecipeDocument& recipe,
                                                                    const json::Object& results) {
  std::map<std::string, std::vector<std::string>> out;
  analysis::SearchBudget budget{.limit = analysis::max_command_analysis, .kind = &analysis::analysis_budget_kind};
  const auto found = answer_conflicts(recipe, results, budget);
  for (const auto& [method, conflict] : found.value()) out[method] = conflict.methods;
  return out;
}

// A selector that reads the player pointer and matches `match` (an
// expression of the pointer `p`).
std::string selector(std::string_view match) {
  return R"({"selector":{"schema":"kelbrin.bounded-selector.v1","scope":"the player","limits":{"maxReads":4,"maxBytes":64},
      "steps":[{"op":"read","name":"p","address":{"rva":{"$value":"player"},"targetKind":"pointer_slot"},"type":"pointer"},
               {"op":"match","address":)" + std::string(match) + "}]}}";
}

std::string offset_of(std::string_view method) {
  return R"({"op":"add","operands":[{"ref":"p"},{"offset":{"$value":")" + std::string(method) + R"("}}]})";
}

constexpr const char* player_root = R"({"rva":{"$value":"player"},"dereference":true})";

std::string chained(std::string_view method, std::string_view type, std::string_view root = player_root) {
  return R"({"root":)" + std::string(root) + R"(,"pointerChain":[{"offset":{"$value":")" + std::string(method) +
         R"("},"dereference":false}],"type":")" + std::string(type) + R"("})";
}

std::string selected(std::string_view method, std::string_view type) {
  return R"({"root":)" + selector(offset_of(method)) + R"(,"type":")" + std::string(type) + R"("})";
}

std::string reader_of(std::string_view fields, std::string_view types = "{}") {
  return R"({"kind":"profile","profile":{"module":"game.exe","types":)" + std::string(types) + R"(,"fields":)" +
         std::string(fields) + "}}";
}

// Two fields of one player, however each is written, that lie apart on A
// and meet on B: both answers withdrawn, each naming the other. The same
// answers imported from outside (their kind as an import gives it) meet
// the same way.
TEST(AnswerConflicts, OneComparisonForEveryWayAReaderIsWritten) {
  const std::vector<Answered> meeting{{"player", "0x6000", "0x7000"}, {"hl_off", "0x4", "0x24"},
                                      {"level_off", "0x20", "0x24"}};
  const std::map<std::string, std::vector<std::string>> both{{"hl_off", {"level_off"}}, {"level_off", {"hl_off"}}};
  struct Case {
    const char* name;
    std::string fields;
    std::string parameters = "{}";
  } cases[] = {
      {"two chains", R"({"hl":)" + chained("hl_off", "u32") + R"(,"level":)" + chained("level_off", "u32") + "}"},
      {"a chain and a selector on one pointer",
       R"({"hl":)" + chained("hl_off", "u32") + R"(,"level":)" + selected("level_off", "u32") + "}"},
      {"two selectors", R"({"hl":)" + selected("hl_off", "u32") + R"(,"level":)" + selected("level_off", "u32") + "}"},
      {"one selector reading both",
       R"({"both":{"root":{"selector":{"schema":"kelbrin.bounded-selector.v1","scope":"s","limits":{"maxReads":4,"maxBytes":64},
           "steps":[{"op":"read","name":"p","address":{"rva":{"$value":"player"},"targetKind":"pointer_slot"},"type":"pointer"},
                    {"op":"read","name":"hl","address":)" + offset_of("hl_off") + R"(,"type":"u32"},
                    {"op":"read","name":"lv","address":)" + offset_of("level_off") + R"(,"type":"u32"},
                    {"op":"match","address":{"ref":"p"}}]}},"type":"u8"}})"},
      {"two roots bound to one method",
       R"({"hl":)" + chained("hl_off", "u32", R"({"rva":{"$value":"hero"},"dereference":true})") + R"(,"level":)" +
           chained("level_off", "u32", R"({"rva":{"$value":"self"},"dereference":true})") + "}",
       R"({"hero":{"method":"player"},"self":{"method":"player"}})"},
      {"a selector's read and a chain",
       R"({"hl":)" + chained("hl_off", "u32") + R"(,"level":{"root":{"selector":{"schema":"kelbrin.bounded-selector.v1",
           "scope":"s","limits":{"maxReads":4,"maxBytes":64},"steps":[
           {"op":"read","name":"p","address":{"rva":{"$value":"player"},"targetKind":"pointer_slot"},"type":"pointer"},
           {"op":"read","name":"lv","address":)" + offset_of("level_off") + R"(,"type":"u32"},
           {"op":"match","address":{"ref":"p"}}]}},"type":"u8"}})"},
      {"one selector written twice",
       R"({"hl":{"root":)" + selector(R"({"ref":"p"})") +
           R"(,"pointerChain":[{"offset":{"$value":"hl_off"},"dereference":false}],"type":"u32"},
           "level":{"root":)" + selector(R"({"ref":"p"})") +
           R"(,"pointerChain":[{"offset":{"$value":"level_off"},"dereference":false}],"type":"u32"}})"},
      {"a guard's span",
       R"({"hl":)" + chained("hl_off", "u32") + R"(,"level":{"root":)" + player_root +
           R"(,"guards":[{"kind":"stable","offset":{"$value":"level_off"},"size":4}],"type":"u8"}})"},
      {"a predicate's read",
       R"({"hl":)" + chained("hl_off", "u32") + R"(,"level":{"root":)" + player_root +
           R"(,"guards":[{"kind":"predicate","phase":"before","scope":"s","limits":{"maxReads":1,"maxBytes":4},
           "steps":[{"op":"read","name":"lv","type":"u32","address":{"op":"add","operands":[{"ref":"address"},
           {"offset":{"$value":"level_off"}}]}},{"op":"assert","test":{"op":"ne","operands":[{"ref":"lv"},
           {"integer":"0"}]}}]}],"type":"u8"}})"},
      {"a collection's element",
       R"({"hl":)" + chained("hl_off", "u32") + R"(,"level":{"root":)" + player_root +
           R"(,"layout":{"kind":"bounded_collection","item":{"type":"u32"},"program":{"schema":"kelbrin.bounded-collection.v1",
           "scope":"s","limits":{"maxReads":4,"maxBytes":64},"steps":[{"op":"emit","address":{"op":"add","operands":[
           {"ref":"address"},{"offset":{"$value":"level_off"}}]}}]}}}})"},
  };
  for (const Case& c : cases) {
    const store::RecipeDocument recipe =
        recipe_of(meeting, reader_of(c.fields), c.parameters);
    EXPECT_EQ(conflicting_methods(recipe, results_of(meeting)), both) << c.name;
    EXPECT_EQ(conflicting_methods(recipe, results_of(meeting, "field_offset")), both) << c.name << " (imported)";
  }
}

// Wide reads: an offset answered inside `position` (three f32 at 0x8)
// meets it on B; so does one inside a struct of declared size or inside
// one of its members. One between a struct's members, or apart on both
// builds, never does.
TEST(AnswerConflicts, ArraysAndStructsReadTheirWholeSize) {
  const std::vector<Answered> answers{{"player", "0x6000", "0x7000"}, {"pos_off", "0x8", "0x8"},
                                      {"health_off", "0x14", "0xc"}, {"stats_off", "0x20", "0x20"},
                                      {"mana_off", "0x40", "0x2c"}, {"xp_off", "0x30", "0x30"},
                                      {"gap_off", "0x40", "0x24"}};
  const std::string position = R"({"root":)" + std::string(player_root) +
                               R"(,"pointerChain":[{"offset":{"$value":"pos_off"},"dereference":false}],
      "layout":{"kind":"array","count":3,"item":{"type":"f32"}}})";
  struct Case {
    const char* name;
    std::string fields;
    std::string types;
    std::map<std::string, std::vector<std::string>> conflicts;
  } cases[] = {
      {"inside position", R"({"position":)" + position + R"(,"health":)" + chained("health_off", "u32") + "}", "{}",
       {{"health_off", {"pos_off"}}, {"pos_off", {"health_off"}}}},
      {"inside a struct of declared size",
       R"({"stats":{"root":)" + std::string(player_root) +
           R"(,"pointerChain":[{"offset":{"$value":"stats_off"},"dereference":false}],"layout":{"ref":"Stats"}},
           "mana":)" + chained("mana_off", "u32") + "}",
       R"({"Stats":{"kind":"struct","size":16,"fields":{"str":{"offset":0,"type":"u32"}}}})",
       {{"mana_off", {"stats_off"}}, {"stats_off", {"mana_off"}}}},
      {"inside a struct's members",
       R"({"stats":{"root":)" + std::string(player_root) +
           R"(,"pointerChain":[{"offset":{"$value":"stats_off"},"dereference":false}],"layout":{"ref":"Stats"}},
           "mana":)" + chained("mana_off", "u32") + "}",
       R"({"Stats":{"kind":"struct","fields":{"str":{"offset":0,"type":"u32"},"luck":{"offset":12,"type":"u32"}}}})",
       {{"mana_off", {"stats_off"}}, {"stats_off", {"mana_off"}}}},
      {"between a struct's members",
       R"({"stats":{"root":)" + std::string(player_root) +
           R"(,"pointerChain":[{"offset":{"$value":"stats_off"},"dereference":false}],"layout":{"ref":"Stats"}},
           "mana":)" + chained("gap_off", "u32") + "}",
       R"({"Stats":{"kind":"struct","fields":{"str":{"offset":0,"type":"u32"},"luck":{"offset":12,"type":"u32"}}}})",
       {}},
      {"a member answered on its own", R"({"stats":{"root":)" + std::string(player_root) +
                                           R"(,"layout":{"kind":"struct","fields":{"pos":{"offset":{"$value":"pos_off"},
           "layout":{"kind":"array","count":3,"item":{"type":"f32"}}},"hp":{"offset":{"$value":"health_off"},"type":"u32"}}}}})",
       "{}", {{"health_off", {"pos_off"}}, {"pos_off", {"health_off"}}}},
      {"apart on both builds", R"({"position":)" + position + R"(,"xp":)" + chained("xp_off", "u32") + "}", "{}", {}},
  };
  for (const Case& c : cases) {
    // Only the answers the case reads: one it does not would meet all.
    std::vector<Answered> used;
    for (const Answered& a : answers) {
      if (c.fields.find("\"" + std::string(a.id) + "\"") != std::string::npos) used.push_back(a);
    }
    const store::RecipeDocument recipe = recipe_of(used, reader_of(c.fields, c.types));
    EXPECT_EQ(conflicting_methods(recipe, results_of(used)), c.conflicts) << c.name;
  }
}

// Offsets reached through named types, array items, lookups, other roots,
// a selector over another pointer and a list's nodes are offsets in the
// objects their field reaches: they
// never meet, however their values fall; two of one object still do.
TEST(AnswerConflicts, OffsetsInOtherObjectsAreNotCompared) {
  const std::vector<Answered> answers{{"count", "0x8", "0xc"}, {"level", "0x10", "0xc"}, {"xp", "0x4", "0xc"},
                                      {"slot", "0x18", "0xc"}, {"key", "0x0", "0xc"}, {"next", "0x1c", "0xc"},
                                      {"link", "0x20", "0x28"}, {"deep", "0x2c", "0xc"},
                                      {"other", "0x14", "0xc"}};
  const store::RecipeDocument recipe = recipe_of(answers, R"({"kind":"profile","profile":{
      "types":{"Items":{"kind":"struct","fields":{"count":{"offset":{"$value":"count"},"type":"u32"}}},
               "Hero":{"kind":"struct","fields":{"level":{"offset":{"$value":"level"},"type":"u32"},
                                                 "xp":{"offset":{"$value":"xp"},"type":"u32"}}},
               "Slot":{"kind":"struct","fields":{"id":{"offset":{"$value":"slot"},"type":"u32"}}}},
      "fields":{
        "items":{"root":{"rva":"0x1000","dereference":true},"layout":{"ref":"Items"}},
        "hero":{"root":{"rva":"0x2000","dereference":true},"layout":{"ref":"Hero"}},
        "slots":{"root":{"rva":"0x3000","dereference":true},"layout":{"kind":"array","count":2,"item":{"ref":"Slot"}}},
        "byKey":{"root":{"rva":"0x4000","lookup":{"keyOffset":{"$value":"key"},"keySize":4,"stride":16,"maxItems":4,
                 "valueOffset":8,"objectKeyOffset":0,"countRoot":{"rva":"0x4100"},"keyRoot":{"rva":"0x4200"}}},"type":"u32"},
        "quests":{"root":{"rva":"0x5000","dereference":true},
                  "layout":{"kind":"linked_list","nextOffset":{"$value":"next"},"maxItems":8,"item":{"type":"u32"}}},
        "other":{"root":{"selector":{"schema":"kelbrin.bounded-selector.v1","scope":"s","limits":{"maxReads":1,"maxBytes":8},
                 "steps":[{"op":"read","name":"q","address":{"rva":"0x6000","targetKind":"pointer_slot"},"type":"pointer"},
                          {"op":"match","address":{"op":"add","operands":[{"ref":"q"},{"offset":{"$value":"other"}}]}}]}},
                 "type":"u32"},
        "deep":{"root":{"rva":"0x2000","dereference":true},
                "pointerChain":[{"offset":{"$value":"link"}},{"offset":{"$value":"deep"},"dereference":false}],"type":"u32"}}}})");
  EXPECT_EQ(conflicting_methods(recipe, results_of(answers)),
            (std::map<std::string, std::vector<std::string>>{{"level", {"xp"}}, {"xp", {"level"}}}));
}

// The places and widths the reader reads: a pointer loaded 8 bytes, a
// scalar its type, an array its count times its item, a struct its size, a
// text its first byte; the unused answer stands on its own.
TEST(AnswerConflicts, ReadPlacesCarryTheWidthsTheReaderReads) {
  const std::vector<Answered> answers{{"player", "0x6000", "0x7000"}, {"health", "0x0", "0xc"},
                                      {"stride", "0x10", "0x14"}, {"unused", "0x30", "0x40"}};
  const store::RecipeDocument recipe = recipe_of(answers, reader_of(R"({
      "health":{"root":{"rva":{"$value":"player"},"dereference":true},
                "pointerChain":[{"offset":{"$value":"health"},"dereference":false}],"type":"u16"},
      "items":{"root":{"rva":"0x100","dereference":true},
               "layout":{"kind":"array","count":3,"stride":{"$value":"stride"},"item":{"type":"f32"}}},
      "stats":{"root":{"rva":"0x200"},"layout":{"kind":"struct","size":"0x18","fields":{"n":{"offset":4,"type":"utf8","size":16}}}}})"));
  std::vector<std::string> seen;
  for (const ReadPlace& r : read_places(recipe, results_of(answers))) {
    std::string methods;
    for (const std::string& m : r.methods) methods += " " + m;
    seen.push_back(r.label + " " + r.space + " " + std::to_string(static_cast<long long>(r.start[0])) + "->" +
                   std::to_string(static_cast<long long>(r.start[1])) + " w" + std::to_string(r.width[0]) + "/" +
                   std::to_string(r.width[1]) + (r.object[0].empty() ? " loose" : "") + methods);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/reader/profile/fields/health/root rva:game.exe 24576->28672 w8/8 player",
                      "/reader/profile/fields/health field 0->12 w2/2 health",
                      "/reader/profile/fields/items/root rva:game.exe 256->256 w8/8",
                      "/reader/profile/fields/items/layout/item field 0->0 w4/4",
                      "/reader/profile/fields/items/layout field 0->0 w48/60 stride",
                      "/reader/profile/fields/stats/layout/fields/n rva:game.exe 516->516 w1/1",
                      "/reader/profile/fields/stats/layout rva:game.exe 512->512 w24/24",
                      "unused field 48->64 w1/1 loose unused",
                  }));
}

TEST(AnswerConflicts, AMarkedAnswerIsUnverifiedAndNamesTheOthers) {
  json::Value result =
      answer_json(R"({"complete":true,"code":"TARGET_LOCATED","value":{"kind":"field_displacement",
      "value":"0xc"},"issues":[{"code":"EARLIER"}]})");
  mark_answer_conflict(result, std::vector<std::string>{"health_offset", "mana_offset"});
  EXPECT_EQ(*result.find("complete"), json::Value(false));
  EXPECT_EQ(result.find("value"), nullptr);
  EXPECT_EQ(json::to_compact_string(*result.find("unverifiedValue")),
            R"({"kind":"field_displacement","value":"0xc"})");
  EXPECT_EQ(result.find("code")->as_string(), "TARGET_ANSWER_CONFLICT");
  const json::Array& issues = result.find("issues")->as_array();
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].find("code")->as_string(), "TARGET_ANSWER_CONFLICT");
  EXPECT_EQ(json::to_compact_string(*issues[0].find("conflictsWith")),
            R"(["health_offset","mana_offset"])");
  EXPECT_NE(issues[0].find("message")->as_string().find("health_offset, mana_offset"),
            std::string::npos);
  EXPECT_EQ(issues[1].find("code")->as_string(), "EARLIER");

  // With the places it collides at: named in the issue and its message.
  json::Value placed = answer_json(R"({"complete":true,"value":{"kind":"field_displacement","value":"0x24"}})");
  mark_answer_conflict(placed, AnswerConflict{{"level_off"}, {"/reader/profile/fields/level"}});
  const json::Value& issue = placed.find("issues")->as_array()[0];
  EXPECT_EQ(json::to_compact_string(*issue.find("reads")), R"(["/reader/profile/fields/level"])");
  EXPECT_EQ(issue.find("message")->as_string(),
            "the answer overlaps another answer of this recipe on the target, though they lay apart in the source "
            "build: level_off (the read at /reader/profile/fields/level)");

  json::Value derived =
      answer_json(R"({"complete":true,"value":{"kind":"module_rva","value":"0x10"}})");
  mark_answer_dependency(derived, {"level_offset"});
  EXPECT_EQ(derived.find("code")->as_string(), "TARGET_ANSWER_DEPENDENCY_UNVERIFIED");
  EXPECT_EQ(json::to_compact_string(*derived.find("issues")->as_array()[0].find("dependsOn")),
            R"(["level_offset"])");
}

TEST(AnswerConflicts, AnAnswerThatManyOverlapNamesTheFirstAndCountsThemAll) {
  for (const std::size_t others : {max_named_methods, max_named_methods + 1, std::size_t{999}}) {
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < others; ++k) ids.push_back("m" + std::to_string(k));
    json::Value result = answer_json(
        R"({"complete":true,"value":{"kind":"field_displacement","value":"0xc"}})");
    mark_answer_conflict(result, ids);
    const json::Value& issue = result.find("issues")->as_array()[0];
    const json::Array& named = issue.find("conflictsWith")->as_array();
    ASSERT_EQ(named.size(), std::min(others, max_named_methods)) << others;
    EXPECT_EQ(named.front().as_string(), "m0");
    EXPECT_EQ(named.back().as_string(), ids[named.size() - 1]);
    EXPECT_EQ(*issue.find("conflictCount"), json::Value(std::uint64_t{others}));
    const std::string& message = issue.find("message")->as_string();
    const std::string more = " and " + std::to_string(others - named.size()) + " more";
    EXPECT_EQ(message.ends_with(more), others > max_named_methods) << message;
    EXPECT_EQ(message.find(ids.back() + ","), std::string::npos) << message;
  }
}

// A generator: random readers over a layout fixture, a player object (and
// an inventory it points at) whose fields B moves. Each field is written in
// a random way (a chain, a selector matching it, a selector reading it, a
// root bound through another parameter, a collection's element, a member
// of a struct without a size, which is its members alone); the oracle
// places the reads from the fixture's numbers alone and
// expects a conflict exactly where two reads overlap on one build and not
// the other (or straddle each other at another distance).
using i128 = __int128;

// A read as the oracle places it: offset and width on each build in one
// object, and the methods that place it.
struct OracleRead {
  int object;
  i128 start[2];
  i128 width[2];
  std::set<std::string> methods;
};

bool meets(const OracleRead& a, const OracleRead& b, int build) {
  return a.start[build] < b.start[build] + b.width[build] && b.start[build] < a.start[build] + a.width[build];
}

bool within(const OracleRead& a, const OracleRead& b, int build) {
  auto inside = [build](const OracleRead& x, const OracleRead& y) {
    return y.start[build] <= x.start[build] && x.start[build] + x.width[build] <= y.start[build] + y.width[build];
  };
  return inside(a, b) || inside(b, a);
}

bool expected_conflict(const OracleRead& a, const OracleRead& b) {
  if (a.object != b.object) return false;
  const bool on_a = meets(a, b, 0), on_b = meets(a, b, 1);
  if (on_a != on_b) return true;
  if (!on_a) return false;
  if (within(a, b, 0) && within(a, b, 1)) return false;
  return b.start[1] - a.start[1] != b.start[0] - a.start[0];
}

struct Shape {
  const char* layout;
  int width;
  // Parts read inside it: offset and width.
  std::vector<std::pair<int, int>> parts;
};

const Shape shapes[] = {
    {R"({"type":"u8"})", 1, {}},
    {R"({"type":"u16"})", 2, {}},
    {R"({"type":"u32"})", 4, {}},
    {R"({"type":"u64"})", 8, {}},
    {R"({"kind":"array","count":3,"item":{"type":"f32"}})", 12, {}},
    {R"({"kind":"struct","size":8,"fields":{"x":{"offset":0,"type":"u32"},"y":{"offset":4,"type":"u32"}}})", 8,
     {{0, 4}, {4, 4}}},
};

std::string offset_ref(const std::string& method) { return R"({"offset":{"$value":")" + method + R"("}})"; }

std::string add(const std::string& a, const std::string& b) {
  return R"({"op":"add","operands":[)" + a + "," + b + "]}";
}

std::string program(const std::string& schema, const std::string& steps) {
  return R"({"schema":"kelbrin.bounded-)" + schema + R"(.v1","scope":"s","limits":{"maxReads":8,"maxBytes":256},"steps":[)" +
         steps + "]}";
}

const std::string read_player =
    R"({"op":"read","name":"p","address":{"rva":{"$value":"player"},"targetKind":"pointer_slot"},"type":"pointer"})";

TEST(AnswerConflictGenerator, AConflictExactlyWhereTwoReadsMeetOnOneBuildOnly) {
  std::mt19937 random(98);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int conflicted_readers = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<OracleRead> oracle;
    json::Object results;
    store::RecipeDocument recipe;
    recipe.id = "r";
    auto answer = [&](const std::string& id, int source, int target) {
      recipe.methods.push_back(json::make_object({{"id", json::Value(id)},
                                                  {"source", json::make_object({{"value", json::Value(json::hex_address(source))}})}}));
      results.set(id, json::make_object({{"complete", json::Value(true)},
                                         {"value", json::make_object({{"kind", json::Value("field_displacement")},
                                                                      {"value", json::Value(json::hex_address(target))}})}}));
    };
    answer("player", 0x6000, 0x7000);
    const bool inventory = pick(2) == 0;
    int inv[2] = {pick(24) * 2, pick(24) * 2};
    if (inventory) {
      answer("inv", inv[0], inv[1]);
      oracle.push_back({0, {inv[0], inv[1]}, {8, 8}, {"inv"}});
    }
    std::string fields, members;
    const int count = 2 + pick(5);
    for (int i = 0; i < count; ++i) {
      const std::string id = "f" + std::to_string(i);
      const Shape& shape = shapes[pick(6)];
      const int at[2] = {pick(24) * 2, pick(24) * 2};
      answer(id, at[0], at[1]);
      // The first field of a reader with an inventory is one of its own.
      const bool in_inventory = inventory && (i == 0 || pick(3) == 0);
      const int object = in_inventory ? 1 : 0;
      oracle.push_back({object, {at[0], at[1]}, {shape.width, shape.width}, {id}});
      for (const auto& [offset, width] : shape.parts) {
        oracle.push_back({object, {at[0] + offset, at[1] + offset}, {width, width}, {id}});
      }
      std::string field;
      const std::string layout = shape.layout;
      if (in_inventory) {
        if (pick(2) == 0) {
          field = R"({"root":{"rva":{"$value":"player"},"dereference":true},"pointerChain":[{"offset":{"$value":"inv"}},
              {"offset":{"$value":")" + id + R"("},"dereference":false}],"layout":)" + layout + "}";
        } else {
          field = R"({"root":{"selector":)" +
                  program("selector", read_player + R"(,{"op":"read","name":"q","address":)" +
                                          add(R"({"ref":"p"})", offset_ref("inv")) +
                                          R"(,"type":"pointer"},{"op":"match","address":)" +
                                          add(R"({"ref":"q"})", offset_ref(id)) + "}") +
                  R"(},"layout":)" + layout + "}";
        }
      } else {
        switch (pick(6)) {
          case 0:
            field = R"({"root":{"rva":{"$value":"player"},"dereference":true},"pointerChain":[{"offset":{"$value":")" +
                    id + R"("},"dereference":false}],"layout":)" + layout + "}";
            break;
          case 1:
            field = R"({"root":{"selector":)" +
                    program("selector", read_player + R"(,{"op":"match","address":)" +
                                            add(R"({"ref":"p"})", offset_ref(id)) + "}") +
                    R"(},"layout":)" + layout + "}";
            break;
          case 2:
            field = R"({"root":{"rva":{"$value":"self"},"dereference":true},"pointerChain":[{"offset":{"$value":")" +
                    id + R"("},"dereference":false}],"layout":)" + layout + "}";
            break;
          case 3:
            if (shape.parts.empty() && shape.width <= 8) {
              // The selector reads the field and matches the player itself,
              // where the field then reads one byte.
              const std::string type = std::string(layout).substr(9, layout.size() - 11);
              field = R"({"root":{"selector":)" +
                      program("selector", read_player + R"(,{"op":"read","name":"v","address":)" +
                                              add(R"({"ref":"p"})", offset_ref(id)) + R"(,"type":")" + type +
                                              R"("},{"op":"match","address":{"ref":"p"}})") +
                      R"(},"type":"u8"})";
              oracle.push_back({0, {0, 0}, {1, 1}, {}});
              break;
            }
            [[fallthrough]];
          case 4:
            field = R"({"root":{"rva":{"$value":"player"},"dereference":true},"layout":{"kind":"bounded_collection",
                "item":)" + layout + R"(,"program":)" +
                    program("collection", R"({"op":"emit","address":)" + add(R"({"ref":"address"})", offset_ref(id)) + "}") +
                    "}}";
            break;
          default:
            members += (members.empty() ? "" : ",") + std::string("\"") + id + R"(":{"offset":{"$value":")" + id +
                       R"("},"layout":)" + layout + "}";
            break;
        }
      }
      if (!field.empty()) fields += (fields.empty() ? "" : ",") + std::string("\"") + id + "\":" + field;
    }
    if (!members.empty()) {
      fields += (fields.empty() ? "" : ",") + std::string(R"("whole":{"root":{"rva":{"$value":"player"},"dereference":true},
          "layout":{"kind":"struct","fields":{)") + members + "}}}";
    }
    recipe.parameters = *json::parse_json(R"({"self":{"method":"player"}})");
    auto reader = json::parse_json(R"({"kind":"profile","profile":{"module":"game.exe","fields":{)" + fields + "}}}");
    ASSERT_TRUE(reader) << fields;
    recipe.reader = *reader;

    std::map<std::string, std::set<std::string>> expected;
    for (std::size_t x = 0; x < oracle.size(); ++x) {
      for (std::size_t y = x + 1; y < oracle.size(); ++y) {
        if (!expected_conflict(oracle[x], oracle[y])) continue;
        auto alone = [](const OracleRead& r, const OracleRead& other) {
          return std::ranges::any_of(r.methods, [&](const std::string& m) { return !other.methods.contains(m); });
        };
        if (!alone(oracle[x], oracle[y]) || !alone(oracle[y], oracle[x])) continue;
        for (const auto& [one, other] : {std::pair{&oracle[x], &oracle[y]}, std::pair{&oracle[y], &oracle[x]}}) {
          for (const std::string& m : one->methods) {
            if (other->methods.contains(m)) continue;
            std::set<std::string>& named = expected[m];
            for (const std::string& o : other->methods) {
              if (!one->methods.contains(o)) named.insert(o);
            }
          }
        }
      }
    }
    std::map<std::string, std::set<std::string>> found;
    analysis::SearchBudget budget{.limit = analysis::max_command_analysis, .kind = &analysis::analysis_budget_kind};
    const auto conflicts = answer_conflicts(recipe, results, budget);
    for (const auto& [method, conflict] : conflicts.value()) {
      found[method] = {conflict.methods.begin(), conflict.methods.end()};
    }
    EXPECT_EQ(found, expected) << json::to_compact_string(recipe.reader) << "\n" << json::to_compact_string(json::Value(results));
    if (!expected.empty()) ++conflicted_readers;
  }
  // The fixture must exercise both outcomes.
  EXPECT_GT(conflicted_readers, 50);
  EXPECT_LT(conflicted_readers, 290);
}

}  // namespace
}  // namespace kelbrin::migration
