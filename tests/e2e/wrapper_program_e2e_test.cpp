// Functions across a compiler upgrade, run as the built binary on the
// wrapper program (tools/pe-fixtures/wrapper_program.S): B moves two
// bodies into new callees, the functions left as thin wrappers (one tail
// jump, one call), keeps a body A already wrapped, and keeps a getter byte
// for byte beside more code than a twin search decodes candidates.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analyze_e2e_support.h"

// Its own namespace: the e2e tests are built in unity batches.
namespace kelbrin::e2e::wrapper_program {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t program_base = 0x140000000;

std::string hex(std::uint64_t value) { return json::hex_address(value); }

std::string text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  return json_text_at(value, path);
}

bool true_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  return json_true_at(value, path);
}

std::vector<const json::Value*> issues_with(const json::Value& resolution, std::string_view code) {
  return json_issues_with(resolution, code);
}

// Whether `issue`'s ranges hold one starting at `start`.
bool names(const json::Value& issue, std::uint64_t start) {
  const json::Value* ranges = issue.find("ranges");
  if (ranges == nullptr || !ranges->is_array()) return false;
  for (const json::Value& r : ranges->as_array()) {
    if (r.find("start") != nullptr && r.find("start")->as_u64() == start) return true;
  }
  return false;
}

class WrapperProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    std::tie(exe_a_, exe_b_) = install_pe_pair(scratch_.dir(), "wrapper_program");
  }

  json::Value answer(Args args, const std::string& home = "") const {
    args.insert(args.end(), {"--home", home.empty() ? home_ : home});
    return parsed(scratch_.run(args));
  }

  // An anchor on A at `symbol` over its first `instructions`, answering
  // the instruction's address.
  json::Value anchor(const std::string& symbol, const char* instructions) const {
    const json::Value captured =
        answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(sym_a.at(symbol)), "--instructions",
                instructions, "--kind", "instruction", "--id", symbol, "--build", "demo@1", "--product", "demo",
                "--json"});
    EXPECT_EQ(code_of(captured), "none") << json::to_compact_string(captured);
    return captured;
  }

  // The recipe of `methods` saved on A and migrated to B: each method's
  // step result, by id, with the recovery the answer states in its
  // remaining entry.
  std::map<std::string, json::Value> migrated(const std::vector<json::Value>& methods) const {
    json::Value recipe = json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                            {"id", json::Value("r1")},
                                            {"methods", json::Value(json::Array(methods.begin(), methods.end()))}});
    scratch_.write("r1.json", json::to_pretty_string(recipe));
    const json::Value saved = answer({"recipes", "save", "--input", "r1.json", "--exe", exe_a_, "--build",
                                      "demo@1", "--product", "demo", "--json"});
    EXPECT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    const json::Value run = answer({"recipes", "migrate", "r1", "--target-exe", exe_b_, "--target-build", "demo@2",
                                    "--product", "demo", "--json"});
    std::map<std::string, json::Value> out;
    for (const json::Value& m : methods) {
      const std::string id = text_at(m, {"id"});
      const json::Value* step = json_at(run, {"data", "steps", "r1:" + id});
      if (step == nullptr) {
        ADD_FAILURE() << id << " not migrated: " << json::to_compact_string(run);
        continue;
      }
      json::Value whole = *step;
      if (json::Value* result = whole.as_object().find("result"); result != nullptr && result->is_object()) {
        if (const json::Value* pointer = result->find("recoveryPointer"); pointer != nullptr && pointer->is_string()) {
          const json::Value* recovery = json_pointed(run, pointer->as_string());
          EXPECT_NE(recovery, nullptr) << pointer->as_string();
          if (recovery != nullptr) result->as_object().set("recovery", *recovery);
        }
      }
      out.emplace(id, std::move(whole));
    }
    return out;
  }

  Scratch scratch_;
  std::string home_, exe_a_, exe_b_;
  const std::map<std::string, std::uint64_t> sym_a = symbol_listing("wrapper_program_a.symbols", program_base);
  const std::map<std::string, std::uint64_t> sym_b = symbol_listing("wrapper_program_b.symbols", program_base);
};

TEST_F(WrapperProgram, ABodyMovedIntoACalleeIsAnsweredUnverifiedNamingBoth) {
  // find_index's and scan_total's windows match B's new callees, the
  // functions themselves now a tail jump and a call: unverified at the new
  // code, naming the callee and the wrapper. kept_body had its wrapper in A
  // already: it stands.
  auto steps = migrated({anchor("find_index", "3"), anchor("scan_total", "3"), anchor("kept_body", "3")});
  for (const auto& [id, body, wrapper] : {std::tuple{"find_index", "find_index_body", "find_index"},
                                          std::tuple{"scan_total", "scan_total_body", "scan_total"}}) {
    SCOPED_TRACE(id);
    const json::Value& step = steps[id];
    const json::Value* result = step.find("result");
    ASSERT_NE(result, nullptr) << json::to_compact_string(step);
    EXPECT_FALSE(true_at(*result, {"complete"})) << json::to_compact_string(step);
    EXPECT_EQ(text_at(*result, {"code"}), "TARGET_PROOF_INCOMPLETE") << json::to_compact_string(step);
    const json::Value* values = result->find("values");
    ASSERT_TRUE(values != nullptr && values->is_array() && values->as_array().size() == 1)
        << json::to_compact_string(step);
    EXPECT_EQ(text_at(values->as_array()[0], {"value"}), hex(sym_b.at(body)));
    const auto moved = issues_with(*result, "FUNCTION_BODY_MOVED");
    ASSERT_EQ(moved.size(), 1u) << json::to_compact_string(step);
    EXPECT_TRUE(names(*moved[0], sym_b.at(body))) << json::to_compact_string(*moved[0]);
    EXPECT_TRUE(names(*moved[0], sym_b.at(wrapper))) << json::to_compact_string(*moved[0]);
    EXPECT_NE(text_at(*result, {"recovery", "verificationQuestion"}).find("thin wrapper"), std::string::npos)
        << json::to_compact_string(step);
  }
  const json::Value* kept = steps["kept_body"].find("result");
  ASSERT_NE(kept, nullptr) << json::to_compact_string(steps["kept_body"]);
  EXPECT_TRUE(true_at(*kept, {"complete"})) << json::to_compact_string(*kept);
  EXPECT_EQ(text_at(*kept, {"value", "value"}), hex(sym_b.at("kept_body")));
}

TEST_F(WrapperProgram, AWindowTheSourceProvedStandsWhereTheTargetsCodeIsTheSame) {
  // Both getters' windows are too short to key a twin search, and B's code
  // is larger than its bound: on B alone neither can be ruled out.
  const json::Value speed = anchor("get_speed", "2"), bonus = anchor("get_bonus", "1");
  for (const json::Value& m : {speed, bonus}) {
    scratch_.write("m.json", json::to_pretty_string(m));
    const json::Value alone = answer({"analyze", "resolve", "--method", "m.json", "--exe", exe_b_, "--build",
                                      "demo@2", "--product", "demo", "--json"},
                                     (scratch_.dir() / "other-home").string());
    EXPECT_FALSE(true_at(alone, {"complete"})) << json::to_compact_string(alone);
    EXPECT_EQ(issues_with(alone, "TWIN_SEARCH_LIMIT").size(), 1u) << json::to_compact_string(alone);
  }
  // Migrated, get_speed is A's function byte for byte: it stands. B
  // changed get_bonus after the window: the whole-build matching pairs it
  // through its caller, and its window is found once inside it.
  auto steps = migrated({speed, bonus});
  const json::Value* kept = steps["get_speed"].find("result");
  ASSERT_NE(kept, nullptr) << json::to_compact_string(steps["get_speed"]);
  EXPECT_TRUE(true_at(*kept, {"complete"})) << json::to_compact_string(*kept);
  EXPECT_EQ(text_at(*kept, {"value", "value"}), hex(sym_b.at("get_speed")));
  const json::Value* changed = steps["get_bonus"].find("result");
  ASSERT_NE(changed, nullptr) << json::to_compact_string(steps["get_bonus"]);
  EXPECT_TRUE(true_at(*changed, {"complete"})) << json::to_compact_string(*changed);
  EXPECT_EQ(text_at(*changed, {"value", "value"}), hex(sym_b.at("get_bonus")));
  const json::Value* judged = changed->find("matching");
  ASSERT_TRUE(judged != nullptr && judged->is_array() && !judged->as_array().empty())
      << json::to_compact_string(*changed);
  const json::Value* chain = judged->as_array()[0].find("evidence");
  ASSERT_TRUE(chain != nullptr && chain->is_array() && !chain->as_array().empty()) << json::to_compact_string(*judged);
  EXPECT_EQ(text_at(chain->as_array()[0], {"route"}), "inside-partner") << json::to_compact_string(*judged);
}

}  // namespace
}  // namespace kelbrin::e2e::wrapper_program
