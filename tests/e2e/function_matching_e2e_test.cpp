// Answers on another build judged against the whole-build matching, run as
// the built binary on the matching program (tools/pe-fixtures/matching_program.S):
// a caller that calls a new function at the same site, a body moved into a
// helper behind code of the name's own, look-alikes whose code and import
// moved to each other's name, a function both routes agree on, and one that
// grew past what its measures alone accept.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analyze_e2e_support.h"

// Its own namespace: the e2e tests are built in unity batches.
namespace kelbrin::e2e::function_matching {
namespace {

constexpr std::uint64_t program_base = 0x140000000;
// emit_field's call of the escaper, from its start (A's listing).
constexpr std::uint64_t emit_field_call = 0x2c;

std::string hex(std::uint64_t value) { return json::hex_address(value); }

class FunctionMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    std::tie(exe_a_, exe_b_) = install_pe_pair(scratch_.dir(), "matching_program");
  }

  json::Value answer(Args args) const {
    args.insert(args.end(), {"--home", home_});
    return parsed(scratch_.run(args));
  }

  // `analyze anchor` on A at `rva` over `instructions`, written to `<id>.json`.
  json::Value capture(const std::string& id, std::uint64_t rva, const char* instructions, const char* kind) const {
    const json::Value captured =
        answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(rva), "--instructions", instructions, "--kind",
                kind, "--id", id, "--out", id + ".json", "--build", "demo@1", "--product", "demo", "--json"});
    EXPECT_EQ(code_of(captured), "none") << json::to_compact_string(captured);
    return *json::parse_json(scratch_.read(id + ".json"));
  }

  // The method `id` retargeted from A (given beside it) to B.
  json::Value retarget(const std::string& id) const {
    return answer({"analyze", "retarget", "--method", id + ".json", "--exe", exe_a_, "--build", "demo@1",
                   "--target-exe", exe_b_, "--target-build", "demo@2", "--product", "demo", "--json"});
  }

  // The step results of `run` (a migration's answer), by method id.
  static std::map<std::string, json::Value> steps_of(const json::Value& run, const std::vector<json::Value>& methods) {
    std::map<std::string, json::Value> out;
    for (const json::Value& m : methods) {
      const std::string id = json_text_at(m, {"id"});
      const json::Value* result = json_at(run, {"data", "steps", "r1:" + id, "result"});
      if (result == nullptr) {
        ADD_FAILURE() << id << " not migrated: " << json::to_compact_string(run);
        continue;
      }
      out.emplace(id, *result);
    }
    return out;
  }

  // `methods` saved in a recipe on A and migrated to B: each method's step
  // result, by id.
  std::map<std::string, json::Value> migrate(const std::vector<json::Value>& methods) const {
    scratch_.write("r1.json", json::to_pretty_string(json::make_object(
                                  {{"schema", json::Value("kelbrin.recipe.v2")},
                                   {"id", json::Value("r1")},
                                   {"methods", json::Value(json::Array(methods.begin(), methods.end()))}})));
    const json::Value saved = answer({"recipes", "save", "--input", "r1.json", "--exe", exe_a_, "--build", "demo@1",
                                      "--product", "demo", "--json"});
    EXPECT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    last_run_ = answer({"recipes", "migrate", "r1", "--target-exe", exe_b_, "--target-build", "demo@2",
                        "--product", "demo", "--json"});
    return steps_of(last_run_, methods);
  }

  // The one judgement of `result`, a complete answer at B's `function`,
  // checked to agree and to name that function the partner; null (a
  // failure added) where the answer holds no single judgement.
  const json::Value* agreeing_judgement(const json::Value& result, const std::string& function) const {
    EXPECT_TRUE(json_true_at(result, {"complete"})) << json::to_compact_string(result);
    EXPECT_EQ(json_text_at(result, {"value", "value"}), hex(sym_b.at(function)));
    const json::Value* judged = json_at(result, {"matching"});
    if (judged == nullptr || !judged->is_array() || judged->as_array().size() != 1) {
      ADD_FAILURE() << json::to_compact_string(result);
      return nullptr;
    }
    const json::Value& j = judged->as_array()[0];
    EXPECT_EQ(json_text_at(j, {"verdict"}), "agrees");
    EXPECT_EQ(json_at(j, {"partner"})->as_u64(), sym_b.at(function));
    return &j;
  }

  mutable json::Value last_run_;

  Scratch scratch_;
  std::string home_, exe_a_, exe_b_;
  const std::map<std::string, std::uint64_t> sym_a = symbol_listing("matching_program_a.symbols", program_base);
  const std::map<std::string, std::uint64_t> sym_b = symbol_listing("matching_program_b.symbols", program_base);
};

// Each method's window matches once on B, in a function every measure of
// the answer alone accepts: the matching pairs the source's function with
// another one (or cannot pair it), and the answer is held back naming both.
TEST_F(FunctionMatching, AnswersTheMatchingRefutesAreHeldBackNamingBothFunctions) {
  struct Case {
    std::string id;
    std::string source_symbol;  // the function judged on A
    std::string answered;       // the function B's window lies in (or reaches)
    std::uint64_t rva;
    const char* instructions;
    const char* kind;
  };
  const std::vector<Case> cases = {
      // Anchored through its caller: B's emit_field calls escape_text_len at the site.
      {"escape", "escape_text", "escape_text_len", sym_a.at("emit_field") + emit_field_call, "6", "branch"},
      // B's stack_nat gained a fast path and a cache, and calls the old body.
      {"nat", "stack_nat", "stack_inner_nat", sym_a.at("stack_nat"), "6", "instruction"},
      // B gives probe_ice probe_fire's code and import, its callers unchanged.
      {"fire", "probe_fire", "probe_ice", sym_a.at("probe_fire"), "5", "instruction"},
  };
  std::vector<json::Value> methods;
  for (const Case& c : cases) methods.push_back(capture(c.id, c.rva, c.instructions, c.kind));
  const std::map<std::string, json::Value> migrated = migrate(methods);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const json::Value retargeted = retarget(c.id);
    ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
    EXPECT_EQ(json_at(retargeted, {"method"}), nullptr) << "a held-back answer rebinds no method";
    const json::Value* resolution = json_at(retargeted, {"resolution"});
    const json::Value& held = resolution != nullptr ? *resolution : retargeted;
    ASSERT_NE(migrated.find(c.id), migrated.end());
    for (const json::Value* result : {&held, &migrated.at(c.id)}) {
      EXPECT_FALSE(json_true_at(*result, {"complete"})) << json::to_compact_string(*result);
      const json::Value* values = json_at(*result, {"values"});
      ASSERT_TRUE(values != nullptr && values->is_array() && values->as_array().size() == 1)
          << json::to_compact_string(*result);
      const std::uint64_t candidate = c.kind == std::string("branch")
                                          ? std::stoull(json_text_at(values->as_array()[0], {"value"}), nullptr, 16)
                                          : json_at(values->as_array()[0], {"rva"})->as_u64();
      EXPECT_GE(candidate, sym_b.at(c.answered));
      const auto issues = json_issues_with(*result, "FUNCTION_MATCH_DISAGREES");
      ASSERT_EQ(issues.size(), 1u) << json::to_compact_string(*result);
      const std::string reason = json_text_at(*issues.front(), {"reason"});
      EXPECT_NE(reason.find(hex(sym_b.at(c.answered))), std::string::npos) << reason;
      EXPECT_NE(reason.find(hex(sym_a.at(c.source_symbol))), std::string::npos) << reason;
      EXPECT_NE(json_text_at(*issues.front(), {"nextAction"}).find("analyze matches build"), std::string::npos);
      // The matching's word on the function is kept beside the issue.
      const json::Value* judged = json_at(*result, {"matching"});
      ASSERT_TRUE(judged != nullptr && judged->is_array()) << json::to_compact_string(*result);
      bool refuted = false;
      for (const json::Value& j : judged->as_array()) {
        const std::string verdict = json_text_at(j, {"verdict"});
        refuted = refuted || ((verdict == "contradicts" || verdict == "disputed") &&
                              json_at(j, {"sourceFunction"})->as_u64() == sym_a.at(c.source_symbol));
      }
      EXPECT_TRUE(refuted) << json::to_compact_string(*judged);
    }
  }
}

TEST_F(FunctionMatching, AnAnswerTheMatchingAgreesWithIsCompleteAndNamesTheProof) {
  const json::Value method = capture("sum", sym_a.at("checksum_block"), "6", "instruction");
  const json::Value retargeted = retarget("sum");
  ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
  const json::Value migrated = migrate({method}).at("sum");
  for (const json::Value* result : {json_at(retargeted, {"resolution"}), &migrated}) {
    ASSERT_NE(result, nullptr) << json::to_compact_string(retargeted);
    const json::Value* judged = agreeing_judgement(*result, "checksum_block");
    ASSERT_NE(judged, nullptr);
    const json::Value& j = *judged;
    EXPECT_EQ(json_text_at(j, {"of"}), "answer");
    EXPECT_EQ(json_at(j, {"sourceFunction"})->as_u64(), sym_a.at("checksum_block"));
    const json::Value* chain = json_at(j, {"evidence"});
    ASSERT_TRUE(chain != nullptr && chain->is_array() && !chain->as_array().empty()) << json::to_compact_string(j);
    EXPECT_EQ(json_text_at(chain->as_array()[0], {"route"}), "same-code");
  }
  EXPECT_NE(json_at(retargeted, {"method"}), nullptr) << "a complete answer rebinds the method";
}

// A migration keeps its matching: resumed, the methods it held back are
// judged again against the matching read back, not built anew, and answer
// as before.
TEST_F(FunctionMatching, AResumedMigrationReadsItsKeptMatchingBack) {
  const std::vector<json::Value> methods = {capture("sum", sym_a.at("checksum_block"), "6", "instruction"),
                                            capture("nat", sym_a.at("stack_nat"), "6", "instruction")};
  const auto count = [](const json::Value& run, const char* what) -> std::int64_t {
    const json::Value* n = json_at(run, {"data", "performance", "matchings", what});
    return n != nullptr && n->is_u64() ? static_cast<std::int64_t>(n->as_u64()) : -1;
  };
  const std::map<std::string, json::Value> first = migrate(methods);
  EXPECT_EQ(count(last_run_, "built"), 1);
  const std::string id = json_text_at(last_run_, {"id"});
  ASSERT_FALSE(id.empty()) << json::to_compact_string(last_run_);
  const json::Value resumed = answer({"resolutions", "resume", id, "--json"});
  ASSERT_EQ(code_of(resumed), "none") << json::to_compact_string(resumed);
  EXPECT_EQ(count(resumed, "read"), 1);
  EXPECT_EQ(count(resumed, "built"), 0);
  const std::map<std::string, json::Value> again = steps_of(resumed, methods);
  EXPECT_EQ(again, first);
  EXPECT_FALSE(json_true_at(again.at("nat"), {"complete"}));
}

// Methods the whole of B does not tell apart, whose source function the
// matching pairs: re-located inside the partner, complete, through retarget
// and migrate alike, the answer's judgement headed by the route it took.
TEST_F(FunctionMatching, AMethodRefusedOnTheWholeTargetIsReLocatedInsideItsPartner) {
  struct Case {
    std::string id;
    std::string function;
    const char* instructions;
    std::string route;
    std::string proof;    // the pair's own route
  };
  const std::vector<Case> cases = {
      // B adds gauge_copy, the same code: the window matches twice on B.
      // gauge_heat is heat_user's call; its code is the same, the window's
      // offset carried.
      {"heat", "gauge_heat", "6", "carried-offset", "kth-call"},
      // B shifts by 3, not 2: the window is found nowhere on B; the
      // function is tally_user's second call, and the window's first four
      // instructions are found inside it.
      {"tally", "tally_score", "7", "inside-partner", "kth-call"},
      // B saves a register on entry, its frame another size: no prefix of
      // the window is found inside ledger_sum, ledger_user's call; the
      // window answers the entry, and the partner's entry answers.
      {"ledger", "ledger_sum", "6", "partner-entry", "kth-call"},
  };
  std::vector<json::Value> methods;
  for (const Case& c : cases) methods.push_back(capture(c.id, sym_a.at(c.function), c.instructions, "instruction"));
  const std::map<std::string, json::Value> migrated = migrate(methods);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const json::Value retargeted = retarget(c.id);
    ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
    ASSERT_NE(migrated.find(c.id), migrated.end());
    // Resolved alone in the home that keeps A.
    const json::Value resolved = answer({"analyze", "resolve", "--method", c.id + ".json", "--exe", exe_b_, "--build",
                                         "demo@2", "--product", "demo", "--json"});
    for (const json::Value* result : {json_at(retargeted, {"resolution"}), &migrated.at(c.id), &resolved}) {
      ASSERT_NE(result, nullptr) << json::to_compact_string(retargeted);
      const json::Value* judged = agreeing_judgement(*result, c.function);
      ASSERT_NE(judged, nullptr);
      const json::Value& j = *judged;
      const json::Value* chain = json_at(j, {"evidence"});
      ASSERT_TRUE(chain != nullptr && chain->is_array() && chain->as_array().size() >= 2) << json::to_compact_string(j);
      const json::Value& head = chain->as_array()[0];
      EXPECT_EQ(json_text_at(head, {"route"}), c.route);
      EXPECT_EQ(json_at(head, {"viaSource"})->as_u64(), sym_a.at(c.function));
      EXPECT_EQ(json_at(head, {"viaTarget"})->as_u64(), sym_b.at(c.function));
      EXPECT_EQ(json_text_at(chain->as_array()[1], {"route"}), c.proof);
    }
    EXPECT_NE(json_at(retargeted, {"method"}), nullptr) << "a complete answer rebinds the method";
  }
}

// grow_sum more than doubled its code in B, which by itself says the answer
// may lie in another function; the matching proves it the partner (the
// second call of grow_user), and the answer stands, through resolve,
// retarget and migrate alike.
TEST_F(FunctionMatching, AnAnswerInAPartnerThatGrewStandsWhereTheMatchingProvesIt) {
  const json::Value method = capture("grow", sym_a.at("grow_sum"), "5", "instruction");
  const json::Value retargeted = retarget("grow");
  ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
  const json::Value migrated = migrate({method}).at("grow");
  const json::Value resolved = answer({"analyze", "resolve", "--method", "grow.json", "--exe", exe_b_, "--build",
                                       "demo@2", "--product", "demo", "--json"});
  for (const json::Value* result : {json_at(retargeted, {"resolution"}), &migrated, &resolved}) {
    ASSERT_NE(result, nullptr) << json::to_compact_string(retargeted);
    const json::Value* judged = agreeing_judgement(*result, "grow_sum");
    ASSERT_NE(judged, nullptr);
    const json::Value& j = *judged;
    const json::Value* chain = json_at(j, {"evidence"});
    ASSERT_TRUE(chain != nullptr && chain->is_array() && !chain->as_array().empty()) << json::to_compact_string(j);
    EXPECT_EQ(json_text_at(chain->as_array()[0], {"route"}), "kth-call");
  }
  EXPECT_NE(json_at(retargeted, {"method"}), nullptr) << "a complete answer rebinds the method";

  // moved_sum's body moved behind a jump kept under its name, and grew: the
  // window answers the body, which the measures and the matching both leave
  // unproven, and the answer stays held back.
  capture("moved", sym_a.at("moved_sum"), "5", "instruction");
  const json::Value moved = retarget("moved");
  ASSERT_EQ(code_of(moved), "none") << json::to_compact_string(moved);
  // A held-back answer is the resolution itself.
  const json::Value* held = json_at(moved, {"resolution"}) != nullptr ? json_at(moved, {"resolution"}) : &moved;
  EXPECT_FALSE(json_true_at(*held, {"complete"})) << json::to_compact_string(*held);
  EXPECT_FALSE(json_issues_with(*held, "FUNCTION_EXTENT_MISMATCH").empty()) << json::to_compact_string(*held);
  EXPECT_EQ(json_at(moved, {"method"}), nullptr) << "a held-back answer rebinds no method";
}

// The matching written out imports as an outside tool's export does, each
// pair with its proof, and carries a method from A to B; an answer carried
// through it passes the same check as a migration's.
TEST_F(FunctionMatching, TheMatchingWrittenOutImportsAndCarriesAMethod) {
  const Args builds = {"--exe", exe_a_, "--build", "demo@1", "--product", "demo", "--target-exe", exe_b_,
                       "--target-build", "demo@2"};
  const json::Value written = answer(with(with({"analyze", "matches", "build"}, builds), {"--json"}));
  ASSERT_EQ(code_of(written), "none") << json::to_compact_string(written);
  EXPECT_EQ(json_text_at(written, {"schema"}), "kelbrin.ida-function-matches.v1");
  const json::Value* pairs = json_at(written, {"matches"});
  ASSERT_TRUE(pairs != nullptr && pairs->is_array() && !pairs->as_array().empty()) << json::to_compact_string(written);
  bool checksum = false;
  for (const json::Value& pair : pairs->as_array()) {
    EXPECT_TRUE(json_at(pair, {"score"})->is_null());
    const json::Value* chain = json_at(pair, {"evidence"});
    ASSERT_TRUE(chain != nullptr && chain->is_array() && !chain->as_array().empty()) << json::to_compact_string(pair);
    EXPECT_EQ(json_text_at(pair, {"algorithm"}).substr(0, json_text_at(chain->as_array()[0], {"route"}).size()),
              json_text_at(chain->as_array()[0], {"route"}));
    checksum = checksum || (json_at(pair, {"sourceAddress"})->as_u64() == program_base + sym_a.at("checksum_block") &&
                            json_at(pair, {"targetAddress"})->as_u64() == program_base + sym_b.at("checksum_block"));
  }
  EXPECT_TRUE(checksum) << json::to_compact_string(*pairs);
  scratch_.write("pairs.json", json::to_pretty_string(written));

  const Args inputs = {"--source-exe", exe_a_, "--source-build", "demo@1", "--target-exe", exe_b_,
                       "--target-build", "demo@2", "--product", "demo"};
  const json::Value imported =
      answer(with(with({"analyze", "matches", "import", "--file", "pairs.json", "--tool", "ida", "--tool-version",
                        "kelbrin", "--out", "m.json"},
                       inputs),
                  {"--json"}));
  ASSERT_EQ(code_of(imported), "none") << json::to_compact_string(imported);
  expect_valid_document(scratch_, scratch_.dir() / "m.json");
  const json::Value matches = *json::parse_json(scratch_.read("m.json"));
  EXPECT_TRUE(json_true_at(matches, {"complete"}));
  const json::Value* rows = json_at(matches, {"matches"});
  ASSERT_TRUE(rows != nullptr && rows->as_array().size() == pairs->as_array().size());
  for (std::size_t i = 0; i < rows->as_array().size(); ++i) {
    const json::Value& row = rows->as_array()[i];
    const json::Value& pair = pairs->as_array()[i];
    EXPECT_EQ(json_at(row, {"sourceRva"})->as_u64() + program_base, json_at(pair, {"sourceAddress"})->as_u64());
    EXPECT_EQ(json_at(row, {"targetRva"})->as_u64() + program_base, json_at(pair, {"targetAddress"})->as_u64());
    EXPECT_EQ(json_text_at(row, {"algorithm"}), json_text_at(pair, {"algorithm"}));
  }

  // emit_other's reference to its text (after `sub rsp,40; call escape_text`).
  capture("other", sym_a.at("emit_other") + 9, "3", "rip");
  const json::Value recovered = answer(with(
      with({"analyze", "matches", "recover", "--input", "m.json", "--method", "other.json"}, inputs), {"--json"}));
  ASSERT_EQ(code_of(recovered), "none") << json::to_compact_string(recovered);
  EXPECT_TRUE(json_true_at(recovered, {"complete"})) << json::to_compact_string(recovered);
  const json::Value* function = json_at(recovered, {"value", "functionRva"});
  ASSERT_NE(function, nullptr) << json::to_compact_string(recovered);
  EXPECT_EQ(function->as_u64(), sym_b.at("emit_other"));

  // Carried through the same document, emit_field's call now reaches
  // escape_text_len: the builds' matching pairs escape_text with another
  // function, so the answer is held back as in a migration.
  capture("escape", sym_a.at("emit_field") + emit_field_call, "6", "branch");
  const json::Value held = answer(with(
      with({"analyze", "matches", "recover", "--input", "m.json", "--method", "escape.json"}, inputs), {"--json"}));
  ASSERT_EQ(code_of(held), "none") << json::to_compact_string(held);
  EXPECT_FALSE(json_true_at(held, {"complete"})) << json::to_compact_string(held);
  const auto issues = json_issues_with(held, "FUNCTION_MATCH_DISAGREES");
  ASSERT_EQ(issues.size(), 1u) << json::to_compact_string(held);
  const std::string reason = json_text_at(*issues.front(), {"reason"});
  EXPECT_NE(reason.find(hex(sym_b.at("escape_text_len"))), std::string::npos) << reason;
  EXPECT_NE(reason.find(hex(sym_a.at("escape_text"))), std::string::npos) << reason;
}

}  // namespace
}  // namespace kelbrin::e2e::function_matching
