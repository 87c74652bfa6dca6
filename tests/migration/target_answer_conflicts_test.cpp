// The rule that tells two answers of one recipe apart on the target, the
// places and widths it reads from a recipe, and the unverified step result.
#include <gtest/gtest.h>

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

PlacedAnswer placed_answer(std::string id, std::string space, __int128 source, __int128 target,
                           std::uint64_t width, std::vector<std::string> bases = {}) {
  return PlacedAnswer{std::move(id), std::move(space), source, target, width, std::move(bases)};
}

std::map<std::string, std::vector<std::string>> conflicts_of(const std::vector<PlacedAnswer>& answers) {
  analysis::SearchBudget budget{.limit = analysis::max_command_analysis, .kind = &analysis::analysis_budget_kind};
  auto found = find_answer_conflicts(answers, budget);
  EXPECT_TRUE(found) << display_error(found.error());
  return found ? *found : std::map<std::string, std::vector<std::string>>{};
}

// Answers that all land on one place conflict pairwise: the pairs compared
// are charged to the command's budget and the conflicts held are bounded,
// each refusal naming the member that ran out.
TEST(AnswerConflicts, ManyAnswersOfOnePlaceAreBounded) {
  std::vector<PlacedAnswer> answers;
  for (int i = 0; i < 3000; ++i) answers.push_back(placed_answer("m" + std::to_string(i), "field", 4 * i, 0xc, 1));
  analysis::SearchBudget small{.limit = 1000, .kind = &analysis::analysis_budget_kind};
  auto spent = find_answer_conflicts(answers, small);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error().code, "ANALYSIS_LIMIT");
  EXPECT_EQ(spent.error().details.find("member")->as_string(), "conflicts");
  // 3,000 answers of one place hold 4.5 million conflicts, past the bound.
  analysis::SearchBudget whole{.limit = analysis::max_command_analysis, .kind = &analysis::analysis_budget_kind};
  auto held = find_answer_conflicts(answers, whole);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, "ANALYSIS_LIMIT");
  EXPECT_EQ(held.error().details.find("member")->as_string(), "conflicts");
  EXPECT_EQ(held.error().details.find("limit")->as_u64(), max_answer_conflicts);
}

TEST(AnswerConflicts, OverlapOnTheTargetConflictsUnlessTheSourcePlacementIsKept) {
  struct Case {
    const char* name;
    PlacedAnswer a, b;
    bool conflict;
  } cases[] = {
      {"different in the source, equal on the target", placed_answer("a", "field", 0x4, 0xc, 1),
       placed_answer("b", "field", 0x8, 0xc, 1), true},
      {"spans that come to overlap", placed_answer("a", "field", 0x0, 0x8, 4),
       placed_answer("b", "field", 0x10, 0xa, 4), true},
      {"the wider span reaches the other", placed_answer("a", "field", 0x0, 0x8, 8),
       placed_answer("b", "field", 0x20, 0xf, 1), true},
      {"adjacent spans", placed_answer("a", "field", 0x0, 0x8, 4),
       placed_answer("b", "field", 0x10, 0xc, 4), false},
      {"apart on both builds", placed_answer("a", "field", 0x0, 0x8, 4),
       placed_answer("b", "field", 0x4, 0x20, 4), false},
      {"equal in the source build too", placed_answer("a", "field", 0x8, 0xc, 4),
       placed_answer("b", "field", 0x8, 0xc, 4), false},
      {"overlapping in the source, moved together", placed_answer("a", "field", 0x8, 0x10, 4),
       placed_answer("b", "field", 0x9, 0x11, 1), false},
      {"overlapping in the source, placed otherwise", placed_answer("a", "field", 0x8, 0x10, 4),
       placed_answer("b", "field", 0x9, 0x10, 1), true},
      {"negative displacements", placed_answer("a", "field", -0x10, -0x8, 4),
       placed_answer("b", "field", 0x0, -0x8, 4), true},
      {"another space", placed_answer("a", "field", 0x4, 0xc, 1),
       placed_answer("b", "rva:game.exe", 0x8, 0xc, 1), false},
      {"offsets in one object", placed_answer("a", "field", 0x4, 0xc, 1, {"player"}),
       placed_answer("b", "field", 0x8, 0xc, 1, {"player"}), true},
      {"one shared object", placed_answer("a", "field", 0x4, 0xc, 1, {"item", "player"}),
       placed_answer("b", "field", 0x8, 0xc, 1, {"player"}), true},
      {"offsets in two objects", placed_answer("a", "field", 0x4, 0xc, 1, {"item"}),
       placed_answer("b", "field", 0x8, 0xc, 1, {"player"}), false},
      {"an offset the reader does not use", placed_answer("a", "field", 0x4, 0xc, 1, {"item"}),
       placed_answer("b", "field", 0x8, 0xc, 1), true},
      {"no space", placed_answer("a", "", 0x4, 0xc, 1), placed_answer("b", "", 0x8, 0xc, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answers_conflict(c.a, c.b), c.conflict) << c.name;
    EXPECT_EQ(answers_conflict(c.b, c.a), c.conflict) << c.name << " (the other way)";
  }
  // Each conflicted method names every other, in order.
  const auto found = conflicts_of(
      {placed_answer("a", "field", 0x4, 0xc, 1), placed_answer("b", "field", 0x8, 0xc, 1),
       placed_answer("c", "field", 0x10, 0xc, 1), placed_answer("d", "field", 0x14, 0x18, 1)});
  EXPECT_EQ(found, (std::map<std::string, std::vector<std::string>>{
                       {"a", {"b", "c"}}, {"b", {"a", "c"}}, {"c", {"a", "b"}}}));
}

// Complete answers with a source value and a place, with the width the
// reader reads at each (a final chain offset its field's type, a loaded
// pointer 8 bytes, a struct member its type, 1 byte where nothing is read)
// and the objects it is an offset in.
TEST(AnswerConflicts, PlacesAndWidthsComeFromTheMethodsAndTheReader) {
  store::RecipeDocument recipe;
  recipe.id = "r";
  const char* methods[] = {
      R"({"id":"player","moduleName":"Game.exe","source":{"value":"0x6000"}})",
      R"({"id":"health","source":{"value":"0x0"}})",
      R"({"id":"level","source":{"value":"0x4"}})",
      R"({"id":"link","source":{"value":"0x18"}})",
      R"({"id":"member","source":{"value":"-0x8"}})",
      R"({"id":"unused","source":{"value":"0x30"}})",
      R"({"id":"stride","source":{"value":"0x30"}})",
      R"({"id":"nosource"})",
      R"({"id":"failed","source":{"value":"0x4"}})",
  };
  for (const char* m : methods) recipe.methods.push_back(answer_json(m));
  recipe.parameters = answer_json(R"({"player":{"method":"player"},"lvl":{"method":"level"}})");
  recipe.reader = answer_json(R"({"kind":"profile","profile":{"fields":{
      "health":{"root":{"rva":{"$value":"player"},"dereference":true},
                "pointerChain":[{"offset":{"$value":"health"},"dereference":false}],"type":"u16"},
      "level":{"root":{"rva":{"$value":"player"},"dereference":true},
               "pointerChain":[{"offset":{"$value":"link"}},{"offset":{"$value":"lvl"},"dereference":false}],
               "layout":{"kind":"scalar","type":"u64"}},
      "stats":{"root":{"rva":{"$value":"player"},"dereference":true},"layout":{"kind":"struct","fields":{
               "m":{"offset":{"$value":"member"},"type":"f32"}}}}}}})");
  auto complete = [](std::string_view kind, std::string_view value) {
    return json::make_object({{"complete", json::Value(true)},
                              {"value", json::make_object({{"kind", json::Value(kind)},
                                                           {"value", json::Value(value)}})}});
  };
  json::Object results;
  results.set("player", complete("module_rva", "0x7000"));
  results.set("health", complete("field_displacement", "0xc"));
  results.set("level", complete("field_offset", "0x0"));
  results.set("link", complete("field_displacement", "0x20"));
  results.set("member", complete("field_displacement", "-0x10"));
  results.set("unused", complete("field_displacement", "0x40"));
  results.set("stride", complete("stride", "0x40"));
  results.set("nosource", complete("field_displacement", "0xc"));
  results.set("failed", json::make_object({{"complete", json::Value(false)}}));

  std::vector<std::string> placed;
  std::map<std::string, std::vector<std::string>> bases;
  for (const PlacedAnswer& a : placed_answers(recipe, results)) {
    placed.push_back(
        a.method_id + " " + a.space + " " + std::to_string(static_cast<long long>(a.source)) +
        "->" + std::to_string(static_cast<long long>(a.target)) + " w" + std::to_string(a.width));
    bases[a.method_id] = a.bases;
  }
  // Health and link are offsets in the player object; level in what link
  // points at; the struct member in the stats layout; unused in nothing.
  EXPECT_TRUE(bases["player"].empty());
  ASSERT_EQ(bases["health"].size(), 1u);
  EXPECT_EQ(bases["link"], bases["health"]);
  ASSERT_EQ(bases["level"].size(), 1u);
  EXPECT_NE(bases["level"], bases["health"]);
  ASSERT_EQ(bases["member"].size(), 1u);
  EXPECT_TRUE(bases["member"][0].ends_with("/layout")) << bases["member"][0];
  EXPECT_TRUE(bases["unused"].empty());
  EXPECT_EQ(placed, (std::vector<std::string>{
                        "player rva:game.exe 24576->28672 w8",
                        "health field 0->12 w2",
                        "level field 4->0 w8",
                        "link field 24->32 w8",
                        "member field -8->-16 w4",
                        "unused field 48->64 w1",
                    }));
}

// Offsets reached through named types, array items and lookups are offsets
// in the objects their field reaches: an item count read under one root and
// a level under another never meet, however their values fall; two offsets
// of one object reached the same way still do.
TEST(AnswerConflicts, OffsetsUnderOtherRootsAreNotCompared) {
  store::RecipeDocument recipe;
  recipe.id = "r";
  for (const char* m : {R"({"id":"count","source":{"value":"0x8"}})", R"({"id":"level","source":{"value":"0x10"}})",
                        R"({"id":"xp","source":{"value":"0x4"}})", R"({"id":"slot","source":{"value":"0x18"}})",
                        R"({"id":"key","source":{"value":"0x0"}})"}) {
    recipe.methods.push_back(answer_json(m));
  }
  recipe.reader = answer_json(R"({"kind":"profile","profile":{
      "types":{"Items":{"kind":"struct","fields":{"count":{"offset":{"$value":"count"},"type":"u32"}}},
               "Hero":{"kind":"struct","fields":{"level":{"offset":{"$value":"level"},"type":"u32"},
                                                 "xp":{"offset":{"$value":"xp"},"type":"u32"}}},
               "Slot":{"kind":"struct","fields":{"id":{"offset":{"$value":"slot"},"type":"u32"}}}},
      "fields":{
        "items":{"root":{"rva":"0x1000","dereference":true},"layout":{"ref":"Items"}},
        "hero":{"root":{"rva":"0x2000","dereference":true},"layout":{"ref":"Hero"}},
        "slots":{"root":{"rva":"0x3000","dereference":true},"layout":{"kind":"array","count":2,"item":{"ref":"Slot"}}},
        "byKey":{"root":{"rva":"0x4000","lookup":{"keyOffset":{"$value":"key"}}},"type":"u32"}}}})");
  auto complete = [](std::string_view value) {
    return json::make_object({{"complete", json::Value(true)},
                              {"value", json::make_object({{"kind", json::Value("field_displacement")},
                                                           {"value", json::Value(value)}})}});
  };
  json::Object results;
  // All five land on 0xc on the target; only level and xp share an object.
  for (const char* id : {"count", "level", "xp", "slot", "key"}) results.set(id, complete("0xc"));
  const auto placed = placed_answers(recipe, results);
  for (const PlacedAnswer& a : placed) EXPECT_EQ(a.bases.size(), 1u) << a.method_id;
  EXPECT_EQ(conflicts_of(placed),
            (std::map<std::string, std::vector<std::string>>{{"level", {"xp"}}, {"xp", {"level"}}}));
}

// Across a chain, a list's link and a bounded selector: an offset is one
// of the object the reader reaches it in, however it gets there. A player
// member reached through a chain, the quest list's link, a session member a
// selector adds to the session it read, and a second session member: only
// the two session members share an object.
TEST(AnswerConflicts, OffsetsInAListsNodesOrASelectorsObjectsAreTheirOwn) {
  store::RecipeDocument recipe;
  recipe.id = "r";
  for (const char* m : {R"({"id":"player_hp","source":{"value":"0x8"}})", R"({"id":"quest_next","source":{"value":"0x0"}})",
                        R"({"id":"session_id","source":{"value":"0x20"}})",
                        R"({"id":"session_flags","source":{"value":"0x4"}})"}) {
    recipe.methods.push_back(answer_json(m));
  }
  recipe.reader = answer_json(R"({"kind":"profile","profile":{"fields":{
      "hp":{"root":{"rva":"0x1000","dereference":true},
            "pointerChain":[{"offset":"0x30","dereference":true},{"offset":{"$value":"player_hp"},"dereference":false}],
            "type":"u32"},
      "quests":{"root":{"rva":"0x2000","dereference":true},
                "layout":{"kind":"linked_list","nextOffset":{"$value":"quest_next"},"maxItems":8,"item":{"type":"u32"}}},
      "session":{"root":{"selector":{"schema":"kelbrin.bounded-selector.v1","scope":"the session",
                  "limits":{"maxReads":4,"maxBytes":64},
                  "steps":[{"op":"read","name":"s","address":{"rva":"0x3000"},"type":"pointer"},
                           {"op":"read","name":"id","type":"u32",
                            "address":{"op":"add","operands":[{"ref":"s"},{"offset":{"$value":"session_id"}}]}},
                           {"op":"read","name":"flags","type":"u32",
                            "address":{"op":"add","operands":[{"ref":"s"},{"offset":{"$value":"session_flags"}}]}},
                           {"op":"emit","address":{"ref":"s"}}]}},
                  "type":"u32"}}}})");
  auto complete = [](std::string_view value) {
    return json::make_object({{"complete", json::Value(true)},
                              {"value", json::make_object({{"kind", json::Value("field_displacement")},
                                                           {"value", json::Value(value)}})}});
  };
  json::Object results;
  for (const char* id : {"player_hp", "quest_next", "session_id", "session_flags"}) results.set(id, complete("0x10"));
  const std::vector<PlacedAnswer> placed = placed_answers(recipe, results);
  ASSERT_EQ(placed.size(), 4u);
  for (const PlacedAnswer& a : placed) EXPECT_EQ(a.bases.size(), 1u) << a.method_id;
  EXPECT_EQ(placed[1].width, 8u) << "a link is a pointer";
  EXPECT_EQ(placed[2].width, 4u) << "read as its u32";
  EXPECT_EQ(conflicts_of(placed), (std::map<std::string, std::vector<std::string>>{
                                               {"session_flags", {"session_id"}}, {"session_id", {"session_flags"}}}));
}

TEST(AnswerConflicts, AMarkedAnswerIsUnverifiedAndNamesTheOthers) {
  json::Value result =
      answer_json(R"({"complete":true,"code":"TARGET_LOCATED","value":{"kind":"field_displacement",
      "value":"0xc"},"issues":[{"code":"EARLIER"}]})");
  mark_answer_conflict(result, {"health_offset", "mana_offset"});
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

}  // namespace
}  // namespace kelbrin::migration
