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

// The PE32+ optional header's data directories start here in the file.
std::size_t data_directories(std::string_view bytes) {
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
      v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return v;
  };
  return std::size_t{u32(0x3c)} + 24 + 112;
}

// A copy of `pe` without the names the truth judges by: the export
// directory's entry cleared and, for Go, the function table's names
// zeroed. Empty with `why` set where that cannot be done.
std::string withheld_copy(const PeFile& pe, bool go, std::string& why) {
  std::string bytes(pe.bytes);
  const std::size_t entry = data_directories(bytes);
  if (entry + 8 > bytes.size()) {
    why = "no optional header";
    return {};
  }
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(entry), 8, '\0');
  if (go) {
    const auto names = real_programs::go_name_table(pe);
    if (!names) {
      why = "no Go function table";
      return {};
    }
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(names->first),
              bytes.begin() + static_cast<std::ptrdiff_t>(names->second), '\0');
  }
  return bytes;
}

// Function start -> its names that serve as truth (folded names kept: a
// function of several names is judged by any of them).
std::map<std::uint32_t, std::set<std::string_view>> names_by_start(const Names& every, bool go) {
  std::map<std::uint32_t, std::set<std::string_view>> out;
  for (const auto& [name, rva] : every) {
    if (!go || !real_programs::positional_go_name(name)) out[rva].insert(name);
  }
  return out;
}

// The (source, target) addresses of a matching's pairs.
std::set<std::pair<std::uint64_t, std::uint64_t>> pairs_of(const json::Value& matches) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const json::Value& m : matches.as_array()) {
    out.emplace(m.find("sourceAddress")->as_u64(), m.find("targetAddress")->as_u64());
  }
  return out;
}

std::string listed(const std::set<std::string_view>& names) {
  std::string out;
  for (const std::string_view n : names) out += (out.empty() ? "" : ", ") + std::string(n);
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

// A Go method's name with a pointer receiver read as the value receiver:
// "pkg.(*T).M" as "pkg.T.M".
std::string value_receiver(std::string_view name) {
  const std::size_t open = name.find("(*");
  const std::size_t close = open == std::string_view::npos ? open : name.find(").", open);
  if (close == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, open)) + std::string(name.substr(open + 2, close - open - 2)) +
         std::string(name.substr(close + 1));
}

// Whether the two are one Go method whose receiver changed between value
// and pointer: the source's pointer-receiver namesake was the compiler's
// wrapper calling the method, and the target's holds the method's code.
bool receiver_changed(const std::set<std::string_view>& a, const std::set<std::string_view>& b) {
  return std::ranges::any_of(a, [&](std::string_view x) {
    return std::ranges::any_of(b, [&](std::string_view y) { return value_receiver(x) == value_receiver(y); });
  });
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
      const std::string bytes = withheld_copy(*pe, pair.go && !go_names, why);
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

  const Names every_from = real_programs::every_name(from, pair.go);
  const Names every_to = real_programs::every_name(to, pair.go);
  const auto named_from = names_by_start(every_from, pair.go);
  const auto named_to = names_by_start(every_to, pair.go);
  // Functions named alike in both builds, each a function's start in both.
  const std::set<std::uint32_t> starts_from = starts_of(from), starts_to = starts_of(to);
  const Names truth_from = real_programs::truth_names(every_from, pair.go);
  const Names truth_to = real_programs::truth_names(every_to, pair.go);
  std::map<std::uint32_t, std::uint32_t> namesake;  // source start -> target start of the same name
  for (const auto& [name, rva] : truth_from) {
    const auto other = truth_to.find(name);
    if (other != truth_to.end() && starts_from.contains(rva) && starts_to.contains(other->second)) {
      namesake.emplace(rva, other->second);
    }
  }

  // Of the wrong, those whose partner carries only names new in the target
  // (the body moved under a new name while the old name stayed).
  std::size_t right = 0, wrong = 0, found = 0, renamed = 0, to_new_name = 0;
  std::vector<std::string> wrong_pairs;
  for (const json::Value& m : matches->as_array()) {
    const auto source = static_cast<std::uint32_t>(m.find("sourceAddress")->as_u64() - from.image_base);
    const auto target = static_cast<std::uint32_t>(m.find("targetAddress")->as_u64() - to.image_base);
    if (auto s = namesake.find(source); s != namesake.end() && s->second == target) ++found;
    const auto a = named_from.find(source);
    const auto b = named_to.find(target);
    if (a == named_from.end() || b == named_to.end()) continue;  // a partner without a name: not weighed
    const bool same = std::ranges::any_of(a->second, [&](std::string_view n) { return b->second.contains(n); });
    if (same) {
      ++right;
      continue;
    }
    // A name the target lacks paired with a name the source lacks: a
    // rename, which the names cannot judge.
    const bool gone = std::ranges::none_of(a->second, [&](std::string_view n) { return every_to.contains(n); });
    const bool fresh = std::ranges::none_of(b->second, [&](std::string_view n) { return every_from.contains(n); });
    if ((gone && fresh) || (pair.go && receiver_changed(a->second, b->second))) {
      ++renamed;
      continue;
    }
    ++wrong;
    to_new_name += fresh ? 1 : 0;
    if (wrong_pairs.size() < max_wrong_printed) {
      wrong_pairs.push_back(std::string(fresh ? "[to a new name] " : "") + listed(a->second) + " (" +
                            json::hex_address(source) + ") -> " + listed(b->second) + " (" +
                            json::hex_address(target) + "), " + m.find("algorithm")->as_string() + ": " +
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
