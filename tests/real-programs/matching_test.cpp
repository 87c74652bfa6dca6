// The whole-build matching on every pair of real builds, with the truth's
// names withheld from it: `analyze matches build` runs on copies of the two
// builds whose export directory entry is cleared (as a stripped client has
// none) and, for Go, whose function table's names are zeroed; then each pair
// it made is judged by the names the truth runs read from the original
// files (exports, Go's function table). On a Go pair the matching of copies
// that keep the function names must make the same pairs. A pair joining
// functions of two names is wrong, save a rename (a name the target lacks
// paired with one the source lacks) and a Go method whose receiver changed
// between value and pointer; recall is the functions named alike in
// both builds (each the start of an exception-table function, as the
// matching sees them) paired with their namesake. A minor step must have no
// wrong pair; the wide steps report theirs, and fail only where none was
// measured; each pair keeps a floor of recall. `make truth` matches every
// pair, the suite a few quick ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "analyze_e2e_support.h"
#include "json/writer.h"
#include "program_pairs.h"
#include "real_programs.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using real_programs::Names;
using real_programs::Pair;
using real_programs::PeFile;

// Wide steps whose matching was measured with no wrong pair: a wrong pair
// there fails as on a minor step.
constexpr std::string_view wide_steps_without_wrong[] = {"bun_wide", "deno_wide", "duckdb_compiler",
                                                         "lefthook_major", "esbuild_wide"};

// The recall each pair's matching must keep, in percent (a point or two
// below the figure measured): a change that pairs fewer fails here.
struct RecallFloor {
  std::string_view pair;
  double percent;
};
constexpr RecallFloor recall_floors[] = {
    {"node", 96},          {"node_major", 90},     {"esbuild", 90},      {"buf", 93},
    {"vips", 95},          {"vips_wide", 90},      {"lefthook", 90},     {"lefthook_major", 97},
    {"duckdb", 97},        {"duckdb_wide", 61},    {"duckdb_next", 89},  {"ggml", 96},
    {"ggml_wide", 56},     {"llama", 92},          {"llama_wide", 57},   {"esbuild_wide", 88},
    {"buf_wide", 39},      {"vipscpp", 97},        {"vipscpp_wide", 59}, {"node24", 97},
    {"node24_major", 92},  {"bun", 97},            {"bun_wide", 53},     {"deno", 91},
    {"deno_wide", 1},      {"tsgo", 97},           {"tsgo_wide", 74},    {"tsgo_oldest", 66},
    {"duckdb_compiler", 93}, {"dbmate_compiler", 70}, {"postgres", 97}, {"postgres_major", 92},
    {"swe", 97},
};

// The pairs the two-core suite matches (a few seconds each, none with a
// wrong pair measured); `make truth` matches every pair.
constexpr std::string_view suite_matching_pairs[] = {"postgres", "swe",     "vips",          "ggml",
                                                     "vipscpp",  "tsgo",    "lefthook_major", "esbuild",
                                                     "lefthook"};

// Wrong pairs printed per pair, at most (the count is whole).
constexpr std::size_t max_wrong_printed = 40;

// The (source, target) addresses of a matching's pairs.
std::set<std::pair<std::uint64_t, std::uint64_t>> pairs_of(const json::Value& matches) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const json::Value& m : matches.as_array()) {
    out.emplace(m.find("sourceAddress")->as_u64(), m.find("targetAddress")->as_u64());
  }
  return out;
}

std::set<std::uint32_t> starts_of(const PeFile& pe) {
  std::set<std::uint32_t> out;
  for (const real_programs::PdataFunction& f : real_programs::pdata_functions(pe)) out.insert(f.begin);
  return out;
}

// The line this run adds to the table `make truth` prints, to the file
// KELBRIN_TRUTH_MATCHING_TABLE names, and its wrong pairs to that file's
// name with ".wrong" added.
void matching_line(const Pair& pair, std::uint64_t functions, std::size_t same_name, std::size_t matched,
                   std::size_t right, std::size_t wrong, std::size_t to_new_name, std::size_t found,
                   const std::vector<std::string>& wrong_pairs) {
  const char* table = std::getenv("KELBRIN_TRUTH_MATCHING_TABLE");
  if (table == nullptr || *table == 0) return;
  std::ofstream out(table, std::ios::app);
  out << pair.name << '\t' << (real_programs::minor_step(pair) ? "minor" : "wide") << '\t' << functions << '\t'
      << same_name << '\t' << matched << '\t' << right << '\t' << wrong << '\t' << found << '\t' << to_new_name
      << '\n';
  std::ofstream listed(std::string(table) + ".wrong", std::ios::app);
  for (const std::string& w : wrong_pairs) listed << pair.name << ": " << w << '\n';
}

class RealProgramMatching : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealProgramMatching, PairsJoinFunctionsOfOneNameWithTheNamesWithheld) {
  const Pair& pair = real_programs::pairs[GetParam()];
  const char* all = std::getenv("KELBRIN_TRUTH_RUNS");
  if ((all == nullptr || std::string_view(all) != "all") &&
      std::ranges::find(suite_matching_pairs, std::string_view(pair.name)) == std::end(suite_matching_pairs)) {
    GTEST_SKIP() << "a truth run of make truth";
  }
  const auto floor = std::ranges::find(recall_floors, std::string_view(pair.name), &RecallFloor::pair);
  ASSERT_NE(floor, std::end(recall_floors)) << pair.name << " has no recall floor in recall_floors";
  std::string why;
  const fs::path from_exe = real_programs::program_file(pair.package, pair.from, why, pair.file);
  const fs::path to_exe = from_exe.empty() ? fs::path() : real_programs::program_file(pair.package, pair.to, why, pair.file);
  if (from_exe.empty() || to_exe.empty()) GTEST_SKIP() << why;
  const PeFile from = real_programs::read_pe(from_exe);
  const PeFile to = real_programs::read_pe(to_exe);

  Scratch scratch;
  scratch.set_binary(real_programs::judged_program());
  const std::string product = pair.product;
  // The matching of the copies in `folder`: the export directory's entry
  // cleared, and Go's function names zeroed where `go_names` is false.
  const auto match = [&](const char* folder, bool go_names) -> json::Value {
    for (const auto& [pe, build] : {std::pair{&from, "a"}, std::pair{&to, "b"}}) {
      const std::string bytes = real_programs::withheld_copy(*pe, pair.go && !go_names, why);
      EXPECT_FALSE(bytes.empty()) << why;
      fs::create_directories(scratch.dir() / folder / build);
      scratch.write(fs::path(folder) / build / from_exe.filename(), bytes);
    }
    const fs::path a = scratch.dir() / folder / "a" / from_exe.filename();
    const fs::path b = scratch.dir() / folder / "b" / from_exe.filename();
    if (!go_names) {
      // The copies carry none of the names the truth judges by.
      for (const fs::path& copy : {a, b}) {
        EXPECT_TRUE(real_programs::every_name(real_programs::read_pe(copy), pair.go).empty()) << copy;
      }
    }
    return run_json(scratch, {"analyze", "matches", "build", "--exe", a.string(), "--build", product + "@" + pair.from,
                              "--product", product, "--target-exe", b.string(), "--target-build",
                              product + "@" + pair.to, "--json"});
  };
  const json::Value answer = match("withheld", false);
  ASSERT_EQ(error_code_of(answer), "none") << error_message_of(answer);
  const json::Value& document = answer.find("data") != nullptr ? *answer.find("data") : answer;
  const json::Value* matches = document.find("matches");
  ASSERT_TRUE(matches != nullptr && matches->is_array());
  const std::uint64_t functions = document.find("sourceFunctions")->as_u64();
  if (pair.go) {
    // Go's function names are no input of the matching: with them it makes
    // the same pairs.
    const json::Value named = match("go-names", true);
    ASSERT_EQ(error_code_of(named), "none") << error_message_of(named);
    const json::Value& with_names = named.find("data") != nullptr ? *named.find("data") : named;
    EXPECT_TRUE(pairs_of(*with_names.find("matches")) == pairs_of(*matches))
        << "the matching differs where Go's function names are present";
  }

  const real_programs::PairJudge judge(from, to, pair.go);
  // Functions named alike in both builds, each a function's start in both.
  const std::set<std::uint32_t> starts_from = starts_of(from), starts_to = starts_of(to);
  const Names truth_from = real_programs::truth_names(judge.every_from, pair.go);
  const Names truth_to = real_programs::truth_names(judge.every_to, pair.go);
  std::map<std::uint32_t, std::uint32_t> namesake;  // source start -> target start of the same name
  for (const auto& [name, rva] : truth_from) {
    const auto other = truth_to.find(name);
    if (other != truth_to.end() && starts_from.contains(rva) && starts_to.contains(other->second)) {
      namesake.emplace(rva, other->second);
    }
  }

  std::size_t right = 0, wrong = 0, found = 0, renamed = 0, to_new_name = 0;
  std::vector<std::string> wrong_pairs;
  for (const json::Value& m : matches->as_array()) {
    const auto source = static_cast<std::uint32_t>(m.find("sourceAddress")->as_u64() - from.image_base);
    const auto target = static_cast<std::uint32_t>(m.find("targetAddress")->as_u64() - to.image_base);
    if (auto s = namesake.find(source); s != namesake.end() && s->second == target) ++found;
    using real_programs::PairVerdict;
    const PairVerdict verdict = judge.judge(source, target);
    right += verdict == PairVerdict::right ? 1 : 0;
    renamed += verdict == PairVerdict::renamed ? 1 : 0;
    if (verdict != PairVerdict::wrong && verdict != PairVerdict::to_new_name) continue;
    ++wrong;
    to_new_name += verdict == PairVerdict::to_new_name ? 1 : 0;
    if (wrong_pairs.size() < max_wrong_printed) {
      wrong_pairs.push_back(judge.describe(source, target) + ", " + m.find("algorithm")->as_string() + ": " +
                            json::to_compact_string(*m.find("evidence")));
    }
  }
  const double recall = namesake.empty() ? 0.0 : 100.0 * static_cast<double>(found) / static_cast<double>(namesake.size());
  std::cout << pair.name << " matching, " << pair.product << " " << pair.from << " -> " << pair.to << ": "
            << functions << " functions, " << namesake.size() << " named alike in both, "
            << matches->as_array().size() << " pairs, " << right << " right, " << wrong << " wrong (" << to_new_name << " to a name new in the target), " << renamed
            << " renamed, recall " << recall << "%, "
            << document.find("conflicts")->as_array().size() << " conflicts\n";
  for (const std::string& w : wrong_pairs) std::cout << "  wrong pair: " << w << "\n";
  matching_line(pair, functions, namesake.size(), matches->as_array().size(), right, wrong, to_new_name, found,
                wrong_pairs);
  const bool held = real_programs::minor_step(pair) ||
                    std::ranges::find(wide_steps_without_wrong, std::string_view(pair.name)) !=
                        std::end(wide_steps_without_wrong);
  if (held) {
    EXPECT_EQ(wrong, 0u) << ::testing::PrintToString(wrong_pairs);
  }
  EXPECT_GE(recall, floor->percent);
}

INSTANTIATE_TEST_SUITE_P(Builds, RealProgramMatching,
                         ::testing::Range<std::size_t>(0, std::size(real_programs::pairs)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(real_programs::pairs[info.param].name);
                         });

}  // namespace
}  // namespace kelbrin::e2e
