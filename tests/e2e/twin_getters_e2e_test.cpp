// Twin getters, run as the built binary: `player_level` and `player_health`
// read one player struct and differ only in the field's offset. In A (-O2)
// health is at +0 and level at +4; in B (-O1, the struct grown) level is at
// +0 and health at +0xc, so B's health getter has the bytes of A's level
// getter. A level anchor must never answer health's offset on B.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "analyze_e2e_support.h"

// Its own namespace: the e2e tests are built in unity batches.
namespace kelbrin::e2e::twin_getters {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t program_base = 0x140000000;

std::string hex(std::uint64_t value) { return json::hex_address(value); }

const json::Value* at(const json::Value& value, std::initializer_list<std::string_view> path) {
  return json_at(value, path);
}

std::string text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  return json_text_at(value, path);
}

bool true_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  return json_true_at(value, path);
}

// The issues of a resolution that carry `code`.
std::vector<const json::Value*> issues_with(const json::Value& resolution, std::string_view code) {
  return json_issues_with(resolution, code);
}

class TwinGetters : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    std::tie(exe_a_, exe_b_) = install_pe_pair(scratch_.dir(), "twin_getters");
  }

  json::Value answer(Args args) const {
    args.insert(args.end(), {"--home", home_});
    return parsed(scratch_.run(args));
  }

  // The level anchor as capture made it when only bytes counted:
  // mov rax,[rip+player]; mov eax,[rax+??]; ret, the displacement extracted.
  json::Value level_method() const {
    const std::string sha = file_sha256(exe_a_);
    return parsed_text(
        R"({"schema":"kelbrin.locator.v2","id":"level_offset","version":1,)"
        R"("moduleName":"game.exe","dependsOn":[],"legacy":null,"metadata":null,)"
        R"("output":{"kind":"field_displacement","width":64,"signed":true,"dereference":false},)"
        R"("steps":[{"kind":"bytes","id":"match","domain":{"kind":"executable"},)"
        R"("pattern":"48 8b 05 ?? ?? ?? ?? 8b 40 ?? c3","maxHits":100000,)"
        R"("instructionCodes":[3457,3456,5457]},)"
        R"({"kind":"extract","id":"output","input":"match","operand":"displacement",)"
        R"("instruction":1,"addend":0,"width":null}],)"
        R"("source":{"identity":{"product":"demo","buildKey":"demo@1","executableSha256":")" +
        sha + R"("},"moduleIdentity":{"name":"game.exe","sha256":")" + sha + R"("},)" +
        R"("rva":)" + std::to_string(sym_a.at("player_level")) + R"(,"value":"0x4"}})");
  }

  Scratch scratch_;
  std::string home_, exe_a_, exe_b_;
  const std::map<std::string, std::uint64_t> sym_a =
      symbol_listing("twin_getters_a.symbols", program_base);
  const std::map<std::string, std::uint64_t> sym_b =
      symbol_listing("twin_getters_b.symbols", program_base);
};

TEST_F(TwinGetters, TheFixtureSwapsTheEncodings) {
  // A's level getter reads +4 with a disp8, its health getter +0 with none;
  // B's are the other way round.
  const auto bytes_at = [&](const std::string& exe, std::uint64_t rva) {
    const json::Value d =
        answer({"analyze", "disassemble", "--exe", exe, "--rva", hex(rva), "--max-instructions",
                "3", "--build", "demo", "--product", "demo", "--json"});
    const std::string bytes = text_at(d, {"bytes"});
    EXPECT_EQ(bytes.substr(0, 6), "488b05") << json::to_compact_string(d);  // mov rax,[rip+player]
    return bytes.size() > 14 ? bytes.substr(14) : bytes;
  };
  EXPECT_EQ(bytes_at(exe_a_, sym_a.at("player_level")), "8b4004c3");
  EXPECT_EQ(bytes_at(exe_a_, sym_a.at("player_health")), "8b00c3");
  EXPECT_EQ(bytes_at(exe_b_, sym_b.at("player_level")), "8b00c3");
  EXPECT_EQ(bytes_at(exe_b_, sym_b.at("player_health")), "8b400cc3");
}

TEST_F(TwinGetters, CaptureRefusesALevelAnchorThatHasATwin) {
  // The whole getter is the longest window its function allows, and A's
  // health getter is still its twin: refused, the twin named.
  const json::Value refused =
      answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(sym_a.at("player_level")),
              "--instructions", "2", "--at", "1", "--kind", "displacement", "--id", "level_offset",
              "--build", "demo@1", "--product", "demo", "--json"});
  ASSERT_EQ(code_of(refused), "ANCHOR_MARGIN_INSUFFICIENT") << json::to_compact_string(refused);
  const std::string message = error_message_of(refused);
  EXPECT_NE(message.find("at " + hex(sym_a.at("player_health")) + " is a twin"), std::string::npos)
      << message;
  EXPECT_NE(message.find("even at 3 instructions"), std::string::npos) << message;
}

TEST_F(TwinGetters, TheTargetNeverAnswersTheTwinComplete) {
  // The window as byte-only capture made it: on B its one match is the
  // health getter, and B's level getter is its twin.
  scratch_.write("level.json", json::to_pretty_string(level_method()));
  for (const auto& [what, exe, build, twin] :
       {std::tuple{"A", exe_a_, "demo@1", sym_a.at("player_health")},
        std::tuple{"B", exe_b_, "demo@2", sym_b.at("player_level")}}) {
    SCOPED_TRACE(what);
    const json::Value resolved = answer({"analyze", "resolve", "--method", "level.json", "--exe",
                                         exe, "--build", build, "--product", "demo", "--json"});
    ASSERT_EQ(code_of(resolved), "none") << json::to_compact_string(resolved);
    EXPECT_FALSE(true_at(resolved, {"complete"})) << json::to_compact_string(resolved);
    EXPECT_EQ(at(resolved, {"value"}) == nullptr || at(resolved, {"value"})->is_null(), true);
    const auto margin = issues_with(resolved, "MATCH_MARGIN_INSUFFICIENT");
    ASSERT_EQ(margin.size(), 1u) << json::to_compact_string(resolved);
    const json::Value* ranges = margin[0]->find("ranges");
    ASSERT_TRUE(ranges != nullptr && ranges->is_array() && !ranges->as_array().empty());
    EXPECT_EQ(ranges->as_array()[0].find("start")->as_u64(), twin);
  }

  // Carried through a recipe to B, level_offset is never health's 0xc
  // answered complete.
  json::Value recipe = json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                          {"id", json::Value("r1")},
                                          {"methods", json::Value(json::Array{level_method()})}});
  scratch_.write("r1.json", json::to_pretty_string(recipe));
  answer({"recipes", "save", "--input", "r1.json", "--exe", exe_a_, "--build", "demo@1",
          "--product", "demo", "--json"});
  const json::Value migrated = answer({"recipes", "migrate", "r1", "--target-exe", exe_b_,
                                       "--target-build", "demo@2", "--product", "demo", "--json"});
  const json::Value* step = at(migrated, {"data", "steps", "r1:level_offset", "result"});
  if (step != nullptr) {
    EXPECT_FALSE(true_at(*step, {"complete"})) << json::to_compact_string(*step);
    EXPECT_NE(text_at(*step, {"value", "value"}), "0xc");
  }
  EXPECT_NE(text_at(migrated, {"state"}), "complete") << json::to_compact_string(migrated);
}

TEST_F(TwinGetters, RetargetGivenBothBuildsMeasuresTheFunctionACallReaches) {
  // The call to player_level in twin_entry, anchored on A as a branch.
  const std::uint64_t site = sym_a.at("twin_entry") + 4;  // lea rax,[rip+player_storage]
  const json::Value captured =
      answer({"analyze", "anchor",    "--exe",   exe_a_,   "--rva",     hex(site), "--instructions",
              "3",       "--at",      "2",       "--kind", "branch",    "--id",    "level_getter",
              "--out",   "call.json", "--build", "demo@1", "--product", "demo",    "--json"});
  ASSERT_EQ(code_of(captured), "none") << json::to_compact_string(captured);
  ASSERT_EQ(text_at(captured, {"source", "value"}), hex(sym_a.at("player_level")));
  const Args target = {"analyze",      "retarget", "--method",       "call.json",
                       "--target-exe", exe_b_,     "--target-build", "demo@2",
                       "--product",    "demo",     "--json"};

  // Given A as well, the getter it reaches is measured on both builds:
  // three instructions each, which the measures accept. But B's
  // player_level is A's player_health byte for byte (the fields swapped
  // their encodings), so the whole-build matching cannot take the call for
  // proof: the answer is held back, the getter still its one candidate.
  const json::Value retargeted = answer(with(target, {"--exe", exe_a_, "--build", "demo@1"}));
  ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
  EXPECT_FALSE(true_at(retargeted, {"complete"})) << json::to_compact_string(retargeted);
  EXPECT_EQ(json_issues_with(retargeted, "FUNCTION_MATCH_DISAGREES").size(), 1u)
      << json::to_compact_string(retargeted);
  const json::Value* values = json_at(retargeted, {"values"});
  ASSERT_TRUE(values != nullptr && values->is_array() && values->as_array().size() == 1)
      << json::to_compact_string(retargeted);
  EXPECT_EQ(text_at(values->as_array()[0], {"value"}), hex(sym_b.at("player_level")));

  // A source build that is not the method's own is refused, not measured.
  const json::Value other = answer(with(target, {"--exe", exe_b_, "--build", "demo@2"}));
  EXPECT_EQ(code_of(other), "SOURCE_IDENTITY_MISMATCH") << json::to_compact_string(other);
}

}  // namespace
}  // namespace kelbrin::e2e::twin_getters
