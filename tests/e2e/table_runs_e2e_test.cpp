// Runs of repeated code whose links are not exact repeats, run as the
// built binary on the table-runs program (tools/pe-fixtures/
// table_runs_program.c and .S): gcc -O2's table of getters stored in pairs
// through rotating xmm registers, and a table initialiser whose first
// links store through another register off the frame pointer. B inserts
// links, so a window that told a link apart in A by where the schedule or
// the frame form changed lines up with its neighbour in B. No such answer
// may be complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analyze_e2e_support.h"

// Its own namespace: the e2e tests are built in unity batches.
namespace kelbrin::e2e::table_runs {
namespace {

constexpr std::uint64_t program_base = 0x140000000;

std::string hex(std::uint64_t value) { return json::hex_address(value); }

class TableRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = (scratch_.dir() / "kelbrin-home").string();
    std::tie(exe_a_, exe_b_) = install_pe_pair(scratch_.dir(), "table_runs");
    sym_a_ = symbol_listing("table_runs_a.symbols", program_base);
    sym_b_ = symbol_listing("table_runs_b.symbols", program_base);
  }

  json::Value answer(Args args) const {
    args.insert(args.end(), {"--home", home_});
    return parsed(scratch_.run(args));
  }

  // The RVAs of A's lea instructions in the function at `symbol`, with the
  // symbol each one loads.
  std::vector<std::pair<std::uint64_t, std::string>> leas(const std::string& symbol) const {
    std::map<std::uint64_t, std::string> names;
    for (const auto& [name, rva] : sym_a_) names[rva] = name;
    const json::Value listed =
        answer({"analyze", "disassemble", "--exe", exe_a_, "--rva", hex(sym_a_.at(symbol)), "--size", "0x140",
                "--max-instructions", "1000", "--build", "demo@1", "--product", "demo", "--json"});
    std::vector<std::pair<std::uint64_t, std::string>> out;
    const json::Value* list = json_at(listed, {"instructions"});
    if (list == nullptr || !list->is_array()) {
      ADD_FAILURE() << json::to_compact_string(listed);
      return out;
    }
    for (const json::Value& i : list->as_array()) {
      if (json_text_at(i, {"mnemonic"}) == "Ret") break;
      const json::Value* target = i.find("memoryRva");
      if (json_text_at(i, {"mnemonic"}) != "Lea" || target == nullptr || !target->is_u64()) continue;
      const auto name = names.find(target->as_u64());
      if (name != names.end()) out.emplace_back(i.find("rva")->as_u64(), name->second);
    }
    return out;
  }

  // `analyze anchor --kind rip` on A at `rva`: either refused (the run
  // named, or the window matching several places: an exact repeat), or its
  // method resolved on B never completes at another symbol than
  // `loaded`'s. Returns whether it was refused.
  bool expect_held_back_or_right(std::uint64_t rva, const char* instructions, const std::string& loaded) {
    SCOPED_TRACE(hex(rva) + " loading " + loaded);
    const std::string file = "m-" + hex(rva) + "-" + instructions + ".json";
    const json::Value captured =
        answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(rva), "--instructions", instructions, "--kind",
                "rip", "--id", "m", "--out", file, "--build", "demo@1", "--product", "demo", "--json"});
    if (code_of(captured) != "none") {
      EXPECT_EQ(code_of(captured), "ANCHOR_CAPTURE_UNRESOLVED") << json::to_compact_string(captured);
      const json::Value* issues = json_at(captured, {"error", "details", "issues"});
      bool run = false;
      for (const json::Value& issue : issues != nullptr && issues->is_array() ? issues->as_array() : json::Array{}) {
        run = run || json_text_at(issue, {"code"}) == "LOCATOR_AMBIGUOUS" ||
              (json_text_at(issue, {"code"}) == "FUNCTION_LOOKALIKE" &&
               json_text_at(issue, {"reason"}).find("lies in a run of repeated code") != std::string::npos);
      }
      EXPECT_TRUE(run) << json::to_compact_string(captured);
      return true;
    }
    const json::Value resolved = answer({"analyze", "resolve", "--method", file, "--exe", exe_b_, "--build",
                                         "demo@2", "--product", "demo", "--json"});
    if (json_true_at(resolved, {"complete"})) {
      EXPECT_EQ(json_text_at(resolved, {"value", "value"}), hex(sym_b_.at(loaded))) << json::to_compact_string(resolved);
    }
    return false;
  }

  // Every lea of `symbol` (`count` of them) anchored at each of `lengths`.
  void expect_every_load_held_back(const std::string& symbol, std::size_t count,
                                   std::initializer_list<const char*> lengths) {
    const auto loads = leas(symbol);
    ASSERT_EQ(loads.size(), count);
    for (const char* instructions : lengths) {
      for (const auto& [rva, loaded] : loads) {
        EXPECT_TRUE(expect_held_back_or_right(rva, instructions, loaded));
      }
    }
  }

  Scratch scratch_;
  std::string home_, exe_a_, exe_b_;
  std::map<std::string, std::uint64_t> sym_a_, sym_b_;
};

TEST_F(TableRuns, AnchorsAtThePointersOfAnXmmTableRun) {
  // Every pointer of the table, at the window lengths a user asks: B's two
  // getters inserted after the sixth move the later pointers two places on.
  expect_every_load_held_back("init_tables", 16, {"4", "6"});
}

TEST_F(TableRuns, AnchorsAtTheFirstLinksOfAnInitialiser) {
  // The first two links differ from the rest in their register and frame
  // forms; B inserts a link before them.
  expect_every_load_held_back("ref_table_init", 8, {"3", "4"});
}

}  // namespace
}  // namespace kelbrin::e2e::table_runs
