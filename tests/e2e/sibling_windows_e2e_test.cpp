// Windows that differ from a sibling only in a constant, run as the built
// binary on the sibling program (tools/pe-fixtures/sibling_program.c): B
// renumbers the builders' opcodes, so B's build_add holds A's build_sub,
// and moves the getters' fields, so the pair of getters that read level and
// mana in A (8-bit, then 32-bit displacement) is speed and level in B. No
// command may answer a sibling complete, whoever wrote the window.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "analyze_e2e_support.h"

// Its own namespace: the e2e tests are built in unity batches.
namespace kelbrin::e2e::sibling_windows {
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

bool has_issue(const json::Value& resolution, std::string_view code) {
  const json::Value* issues = resolution.find("issues");
  if (issues == nullptr || !issues->is_array()) return false;
  for (const json::Value& issue : issues->as_array()) {
    if (text_at(issue, {"code"}) == code) return true;
  }
  return false;
}

// A two-step method: a bytes step (with instruction codes when given) and
// one extracted operand, its source the given value on A.
struct Window {
  const char* id;
  const char* pattern;
  const char* codes;  // "" for a hand-written step without them
  const char* operand;
  int instruction;
  const char* kind;
};

class SiblingWindows : public ::testing::Test {
 protected:
  void SetUp() override { load("sibling_program"); }

  // The program's A and B as game.exe in their folders, and their symbols.
  void load(const std::string& program) {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    std::tie(exe_a_, exe_b_) = install_pe_pair(scratch_.dir(), program);
    sym_a = symbol_listing(program + "_a.symbols", program_base);
    sym_b = symbol_listing(program + "_b.symbols", program_base);
  }

  json::Value answer(Args args) const {
    args.insert(args.end(), {"--home", home_});
    return parsed(scratch_.run(args));
  }

  json::Value method(const Window& w, std::uint64_t rva, const std::string& value) const {
    const std::string sha = file_sha256(exe_a_);
    const std::string codes = *w.codes ? std::string(R"(,"instructionCodes":[)") + w.codes + "]" : "";
    return parsed_text(
        std::string(R"({"schema":"kelbrin.locator.v2","id":")") + w.id +
        R"(","version":1,"moduleName":"game.exe","dependsOn":[],"legacy":null,"metadata":null,)"
        R"("output":{"kind":")" + w.kind + R"(","width":64,"signed":false,"dereference":false},)"
        R"("steps":[{"kind":"bytes","id":"match","domain":{"kind":"executable"},)"
        R"("pattern":")" + w.pattern + R"(","maxHits":100000)" + codes + R"(},)"
        R"({"kind":"extract","id":"output","input":"match","operand":")" + w.operand +
        R"(","instruction":)" + std::to_string(w.instruction) + R"(,"addend":0,"width":null}],)"
        R"("source":{"identity":{"product":"demo","buildKey":"demo@1","executableSha256":")" +
        sha + R"("},"moduleIdentity":{"name":"game.exe","sha256":")" + sha + R"("},"rva":)" +
        std::to_string(rva) + R"(,"value":")" + value + R"("}})");
  }

  // The method resolved on each build by `analyze resolve`, then carried in
  // a recipe: saved and finalized on A, migrated to B. Nowhere complete,
  // and never `wrong` on B.
  void expect_never_complete(const json::Value& m, const std::string& wrong) {
    scratch_.write("method.json", json::to_pretty_string(m));
    for (const auto& [exe, build] : {std::pair{exe_a_, "demo@1"}, std::pair{exe_b_, "demo@2"}}) {
      SCOPED_TRACE(build);
      const json::Value resolved = answer({"analyze", "resolve", "--method", "method.json", "--exe",
                                           exe, "--build", build, "--product", "demo", "--json"});
      ASSERT_EQ(code_of(resolved), "none") << json::to_compact_string(resolved);
      EXPECT_FALSE(true_at(resolved, {"complete"})) << json::to_compact_string(resolved);
      EXPECT_TRUE(has_issue(resolved, "MATCH_MARGIN_INSUFFICIENT"))
          << json::to_compact_string(resolved);
    }
    const json::Value retargeted =
        answer({"analyze", "retarget", "--method", "method.json", "--target-exe", exe_b_,
                "--target-build", "demo@2", "--product", "demo", "--json"});
    EXPECT_FALSE(true_at(retargeted, {"resolution", "complete"}))
        << json::to_compact_string(retargeted);
    EXPECT_NE(text_at(retargeted, {"resolution", "value", "value"}), wrong);

    const std::string id = text_at(m, {"id"});
    scratch_.write("r1.json", json::to_pretty_string(json::make_object(
                                  {{"schema", json::Value("kelbrin.recipe.v2")},
                                   {"id", json::Value("r1")},
                                   {"methods", json::Value(json::Array{m})}})));
    const json::Value saved = answer({"recipes", "save", "--input", "r1.json", "--exe", exe_a_,
                                      "--build", "demo@1", "--product", "demo", "--json"});
    ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    EXPECT_NE(text_at(saved, {"binaryVerification", "state"}), "finalized")
        << json::to_compact_string(saved);
    const json::Value* proofs = at(saved, {"binaryVerification", "methods"});
    ASSERT_TRUE(proofs != nullptr && proofs->is_array() && proofs->as_array().size() == 1)
        << json::to_compact_string(saved);
    EXPECT_FALSE(true_at(proofs->as_array()[0], {"complete"}));
    const json::Value finalized =
        answer({"recipes", "finalize", "r1", "--out", "receipt.json", "--json"});
    EXPECT_NE(text_at(finalized, {"state"}), "finalized") << json::to_compact_string(finalized);

    const json::Value migrated = answer({"recipes", "migrate", "r1", "--target-exe", exe_b_,
                                         "--target-build", "demo@2", "--product", "demo", "--json"});
    const json::Value* step = at(migrated, {"data", "steps", "r1:" + id, "result"});
    if (step != nullptr) {
      EXPECT_FALSE(true_at(*step, {"complete"})) << json::to_compact_string(*step);
      EXPECT_NE(text_at(*step, {"value", "value"}), wrong);
    }
    EXPECT_NE(text_at(migrated, {"state"}), "complete") << json::to_compact_string(migrated);
  }

  Scratch scratch_;
  std::string home_, exe_a_, exe_b_;
  std::map<std::string, std::uint64_t> sym_a, sym_b;
};

TEST_F(SiblingWindows, BuildersThatDifferInTheirOpcode) {
  // Capture refuses the whole builder: every other builder is its twin, and
  // the refusal says where to go instead.
  const json::Value refused =
      answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(sym_a.at("build_sub")),
              "--instructions", "3", "--kind", "instruction", "--id", "sub_builder", "--build",
              "demo@1", "--product", "demo", "--json"});
  ASSERT_EQ(code_of(refused), "ANCHOR_MARGIN_INSUFFICIENT") << json::to_compact_string(refused);
  EXPECT_NE(error_message_of(refused).find("at " + hex(sym_a.at("build_add")) + " is a twin"),
            std::string::npos)
      << error_message_of(refused);
  const std::string next = text_at(refused, {"error", "details", "nextAction"});
  EXPECT_NE(next.find("caller"), std::string::npos) << next;
  EXPECT_NE(next.find("external-request"), std::string::npos) << next;

  // The window as capture made it when the opcode decided: on B it is
  // build_add's, and nothing answers that complete.
  expect_never_complete(method({"sub_builder", "89 ca b9 02 00 00 00 eb ??", "", "instruction", 0,
                                "module_rva"},
                               sym_a.at("build_sub"),
                               hex(sym_a.at("build_sub"))),
                        hex(sym_b.at("build_add")));
}

TEST_F(SiblingWindows, AHandWrittenWindowAcrossTwoGetters) {
  // level's getter then mana's, mana's displacement extracted: its twin in
  // A is speed's getter then level's, and in B the window is speed's and
  // level's, whose second displacement is level's.
  expect_never_complete(
      method({"mana_offset",
              "48 8b 05 ?? ?? ?? ?? 8b 40 ?? c3 48 8b 05 ?? ?? ?? ?? 8b 80 ?? ?? ?? ?? c3", "",
              "displacement", 4, "field_displacement"},
             sym_a.at("get_level"), "0x20c"),
      "0x210");
}

TEST_F(SiblingWindows, AnImmediateAnchorFindsTheChangedConstant) {
  // The key checksum mixes in is the answer: capture leaves it open, so B's
  // new key is found.
  const json::Value captured =
      answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(sym_a.at("checksum")),
              "--instructions", "5", "--at", "1", "--kind", "immediate", "--id", "key", "--out",
              "key.json", "--build", "demo@1", "--product", "demo", "--json"});
  ASSERT_EQ(code_of(captured), "none") << json::to_compact_string(captured);
  EXPECT_EQ(text_at(captured, {"source", "value"}), "0x5a5a5a5a");
  const json::Value* steps = at(captured, {"steps"});
  ASSERT_TRUE(steps != nullptr && steps->is_array() && !steps->as_array().empty());
  const std::string pattern = text_at(steps->as_array()[0], {"pattern"});
  EXPECT_EQ(pattern.find("5a"), std::string::npos) << pattern;
  const json::Value resolved = answer({"analyze", "resolve", "--method", "key.json", "--exe",
                                       exe_b_, "--build", "demo@2", "--product", "demo", "--json"});
  ASSERT_EQ(code_of(resolved), "none") << json::to_compact_string(resolved);
  EXPECT_TRUE(true_at(resolved, {"complete"})) << json::to_compact_string(resolved);
  EXPECT_EQ(text_at(resolved, {"value", "value"}), "0x6b6b6b6b");
}

TEST_F(SiblingWindows, AnAnswerInAPlainlyOtherFunctionIsHeldBackWhereTheHomeKeepsTheSource) {
  // A hand-written window captured, its source says, in A's sibling_entry
  // (97 bytes), that matches once on B: in checksum (14 bytes), a function
  // plainly other than the one it was captured in.
  scratch_.write("method.json",
                 json::to_pretty_string(method({"moved", "89 c8 35 6b 6b 6b 6b 6b c0 07 83 c0 03 c3", "",
                                                "instruction", 0, "module_rva"},
                                               sym_a.at("sibling_entry"), hex(sym_a.at("sibling_entry")))));
  const Args on_b = {"--method", "method.json", "--build", "demo@2", "--product", "demo", "--json"};
  auto with = [](Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Args resolve = with({"analyze", "resolve", "--exe", exe_b_}, on_b);
  const Args retarget = with({"analyze", "retarget", "--target-exe", exe_b_, "--target-build", "demo@2"},
                             {"--method", "method.json", "--product", "demo", "--json"});

  // A home that never held A has nothing to measure the answer against:
  // the answer is held back, naming the build to give and how.
  for (const Args& args : {resolve, retarget}) {
    const json::Value unmeasured = answer(args);
    ASSERT_EQ(code_of(unmeasured), "none") << json::to_compact_string(unmeasured);
    const json::Value& resolution = at(unmeasured, {"resolution"}) ? *at(unmeasured, {"resolution"}) : unmeasured;
    EXPECT_FALSE(true_at(resolution, {"complete"})) << json::to_compact_string(unmeasured);
    EXPECT_EQ(at(unmeasured, {"method"}), nullptr) << "an unmeasured answer rebinds no method";
    const auto required = json_issues_with(resolution, "SOURCE_BUILD_REQUIRED");
    ASSERT_EQ(required.size(), 1u) << json::to_compact_string(unmeasured);
    const std::string next = text_at(*required.front(), {"nextAction"});
    for (const char* part : {"demo@1", "--exe", "builds import"}) {
      EXPECT_NE(next.find(part), std::string::npos) << part << ": " << next;
    }
  }

  // Once the home keeps A, resolve and retarget measure it as a migration
  // does, and hold the answer back.
  const json::Value kept = answer({"analyze", "verify", "--exe", exe_a_, "--build", "demo@1", "--product",
                                   "demo", "--json"});
  ASSERT_EQ(code_of(kept), "none") << json::to_compact_string(kept);
  const json::Value measured = answer(resolve);
  ASSERT_EQ(code_of(measured), "none") << json::to_compact_string(measured);
  EXPECT_FALSE(true_at(measured, {"complete"})) << json::to_compact_string(measured);
  EXPECT_TRUE(has_issue(measured, "FUNCTION_EXTENT_MISMATCH")) << json::to_compact_string(measured);
  const json::Value* values = at(measured, {"values"});
  ASSERT_TRUE(values != nullptr && values->is_array() && values->as_array().size() == 1);
  EXPECT_EQ(text_at(values->as_array()[0], {"value"}), hex(sym_b.at("checksum")));

  const json::Value retargeted = answer(retarget);
  ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
  EXPECT_EQ(at(retargeted, {"method"}), nullptr) << "a held-back answer rebinds no method";
  EXPECT_FALSE(true_at(retargeted, {"complete"})) << json::to_compact_string(retargeted);
  EXPECT_TRUE(has_issue(retargeted, "FUNCTION_EXTENT_MISMATCH")) << json::to_compact_string(retargeted);
}

// The descriptor program (tools/pe-fixtures/descriptor_program.c): B
// inserts an enum before the descriptor family, so B's kind_descriptor
// holds A's level_descriptor, and swaps the readers' registers and fields,
// so B's add_mana holds A's add_level.
class DescriptorWindows : public SiblingWindows {
 protected:
  void SetUp() override { load("descriptor_program"); }

  // `analyze anchor` of a window at `symbol` in A, refused as a twin of
  // `twin`'s.
  void expect_refused(const char* symbol, const char* instructions, const char* kind,
                      const char* twin) {
    const json::Value refused =
        answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(sym_a.at(symbol)),
                "--instructions", instructions, "--kind", kind, "--id", "m", "--build", "demo@1",
                "--product", "demo", "--json"});
    ASSERT_EQ(code_of(refused), "ANCHOR_MARGIN_INSUFFICIENT") << json::to_compact_string(refused);
    EXPECT_NE(error_message_of(refused).find("at " + hex(sym_a.at(twin)) + " is a twin"),
              std::string::npos)
        << error_message_of(refused);
  }
};

TEST_F(DescriptorWindows, DescriptorsThatDifferInTheirIndex) {
  // Every window of level_descriptor, up to the whole function, is the
  // same code as color_descriptor's but for the index and the entry's
  // offset.
  for (const char* instructions : {"3", "8"}) {
    SCOPED_TRACE(instructions);
    expect_refused("level_descriptor", instructions, "instruction", "color_descriptor");
  }
  // The window as it reads when the index decides: on B it is
  // kind_descriptor's, and nothing answers that complete.
  expect_never_complete(
      method({"level_descriptor",
              "48 83 ec 28 48 8b 05 ?? ?? ?? ?? 48 83 f8 01 77 ?? b9 01 00 00 00 e8 ?? ?? ?? ?? "
              "48 8b 0d ?? ?? ?? ?? 48 83 c1 20 48 83 c4 28 eb ??",
              "", "instruction", 0, "module_rva"},
             sym_a.at("level_descriptor"), hex(sym_a.at("level_descriptor"))),
      hex(sym_b.at("kind_descriptor")));
}

TEST_F(DescriptorWindows, ReadersThatDifferInARegisterAndTheirField) {
  // add_level reads level at 4 through rcx; add_mana reads mana at 0xc
  // through rdx: two register bytes and the displacement apart, so no near
  // competitor of a window that writes the displacement, and no twin on
  // the same registers; yet B swaps both and gives add_mana add_level's
  // bytes.
  expect_never_complete(method({"level_offset", "8b 41 04 01 d0 c3", "", "displacement", 0,
                                "field_displacement"},
                               sym_a.at("add_level"), "0x4"),
                        "0x4");
}

}  // namespace
}  // namespace kelbrin::e2e::sibling_windows
