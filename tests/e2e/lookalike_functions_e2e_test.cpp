// Functions with look-alikes, run as the built binary on the look-alike
// program (tools/pe-fixtures/lookalike_program.c and .S), built at -O2 and
// at -Os: rows of getters and handlers followed by a function of their own,
// a table-filling run of calls with a landmark, a family whose constant has
// another encoding for one member, and two functions that differ only in
// the order of their instructions. B renumbers each, so whatever told the
// answer apart in A (its neighbours, its place in the run, an encoding, an
// order) belongs to a sibling in B. No such answer may be complete on
// either build, whoever wrote the window. The loggers are look-alikes that
// each pass a message of their own: that message, not the code, tells
// them apart, on A and on B alike where B's logger shares it; so do the
// callers' imports and the users' exported functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analyze_e2e_support.h"

// Its own namespace: the e2e tests are built in unity batches.
namespace kelbrin::e2e::lookalike_functions {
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

// The issues listed at `path` (a resolution's, or a refusal's details).
std::vector<const json::Value*> issues_with(const json::Value& value,
                                            std::initializer_list<std::string_view> path,
                                            std::string_view code) {
  std::vector<const json::Value*> out;
  const json::Value* issues = json_at(value, path);
  if (issues == nullptr || !issues->is_array()) return out;
  for (const json::Value& issue : issues->as_array()) {
    if (text_at(issue, {"code"}) == code) out.push_back(&issue);
  }
  return out;
}

// The bytes of a PE file at [rva, rva + size), by its section table.
std::vector<std::uint8_t> image_bytes(const std::string& path, std::uint32_t rva, std::uint32_t size) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  const auto u16 = [&](std::size_t at) { return std::uint32_t(file.at(at) | file.at(at + 1) << 8); };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t nt = u32(0x3c);
  const std::size_t sections = nt + 24 + u16(nt + 20);
  for (std::uint32_t s = 0; s < u16(nt + 6); ++s) {
    const std::size_t h = sections + 40 * s;
    const std::uint32_t va = u32(h + 12), raw_size = u32(h + 16), raw = u32(h + 20);
    if (rva >= va && rva + size <= va + raw_size) {
      return {file.begin() + raw + (rva - va), file.begin() + raw + (rva - va) + size};
    }
  }
  ADD_FAILURE() << "no section holds " << hex(rva);
  return {};
}

struct Instruction {
  std::uint32_t rva = 0;
  std::uint32_t length = 0;
  std::vector<std::uint64_t> masked;
};

class LookalikeFunctions : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string program = GetParam();
    home_ = (scratch_.dir() / "kelbrin-home").string();
    std::tie(exe_a_, exe_b_) = install_pe_pair(scratch_.dir(), program);
    sym_a = symbol_listing(program + "_a.symbols", program_base);
    sym_b = symbol_listing(program + "_b.symbols", program_base);
  }

  json::Value answer(Args args) const {
    args.insert(args.end(), {"--home", home_});
    return parsed(scratch_.run(args));
  }

  // The instructions of A's function at `symbol`, as disassemble lists them.
  std::vector<Instruction> instructions(const std::string& symbol) const {
    const json::Value listed =
        answer({"analyze", "disassemble", "--exe", exe_a_, "--rva", hex(sym_a.at(symbol)), "--size",
                "0x400", "--max-instructions", "1000", "--build", "demo@1", "--product", "demo", "--json"});
    std::vector<Instruction> out;
    const json::Value* list = json_at(listed, {"instructions"});
    if (list == nullptr || !list->is_array()) {
      ADD_FAILURE() << json::to_compact_string(listed);
      return out;
    }
    for (const json::Value& i : list->as_array()) {
      Instruction d;
      d.rva = static_cast<std::uint32_t>(i.find("rva")->as_u64());
      d.length = static_cast<std::uint32_t>(i.find("length")->as_u64());
      for (const json::Value& m : i.find("maskOffsets")->as_array()) d.masked.push_back(m.as_u64());
      out.push_back(d);
    }
    return out;
  }

  // A hand-written pattern of A's bytes over [start, end): every constant
  // of the listed instructions open, every other byte (padding included)
  // as it is.
  std::string pattern(std::uint32_t start, std::uint32_t end, const std::vector<Instruction>& listed) const {
    const std::vector<std::uint8_t> bytes = image_bytes(exe_a_, start, end - start);
    std::vector<bool> open(bytes.size(), false);
    for (const Instruction& i : listed) {
      for (const std::uint64_t m : i.masked) {
        if (i.rva + m >= start && i.rva + m < end) open[i.rva + m - start] = true;
      }
    }
    std::string out;
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (!out.empty()) out += ' ';
      out += open[k] ? std::string("??") : std::string{digits[bytes[k] >> 4], digits[bytes[k] & 15]};
    }
    return out;
  }

  // The window over A's functions from `first` to the first `tail`
  // instructions of `next`, its `operand` of instruction 0 extracted.
  std::string method(const std::string& id, const std::string& window, const char* operand,
                     const char* kind) const {
    return std::string(R"({"schema":"kelbrin.locator.v2","id":")") + id +
           R"(","version":1,"moduleName":"game.exe","dependsOn":[],"legacy":null,"metadata":null,)"
           R"("output":{"kind":")" + kind + R"(","width":64,"signed":false,"dereference":false},)"
           R"("steps":[{"kind":"bytes","id":"match","domain":{"kind":"executable"},)"
           R"("pattern":")" + window + R"(","maxHits":100000},)"
           R"({"kind":"extract","id":"output","input":"match","operand":")" + operand +
           R"(","instruction":0,"addend":0,"width":null}]})";
  }

  // The method resolved on A and on B: complete on neither, held back as a
  // look-alike, and B's value is not `wrong` complete.
  void expect_held_back(const std::string& m, const std::string& wrong) {
    scratch_.write("method.json", m);
    for (const auto& [exe, build] : {std::pair{exe_a_, "demo@1"}, std::pair{exe_b_, "demo@2"}}) {
      SCOPED_TRACE(build);
      const json::Value resolved = answer({"analyze", "resolve", "--method", "method.json", "--exe",
                                           exe, "--build", build, "--product", "demo", "--json"});
      ASSERT_EQ(code_of(resolved), "none") << json::to_compact_string(resolved);
      EXPECT_FALSE(true_at(resolved, {"complete"})) << json::to_compact_string(resolved);
      EXPECT_FALSE(issues_with(resolved, {"issues"}, "FUNCTION_LOOKALIKE").empty())
          << json::to_compact_string(resolved);
      if (exe == exe_b_) {
        EXPECT_NE(text_at(resolved, {"value", "value"}), wrong);
      }
    }
  }

  // `analyze anchor` on A at `rva`, refused with a look-alike issue whose
  // ranges hold `other` (a function start, or any RVA inside the range).
  void expect_capture_refused(std::uint64_t rva, const char* instructions, const char* kind,
                              std::uint64_t other) {
    const json::Value refused =
        answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(rva), "--instructions", instructions,
                "--kind", kind, "--id", "m", "--build", "demo@1", "--product", "demo", "--json"});
    ASSERT_EQ(code_of(refused), "ANCHOR_CAPTURE_UNRESOLVED") << json::to_compact_string(refused);
    const auto issues = issues_with(refused, {"error", "details", "issues"}, "FUNCTION_LOOKALIKE");
    ASSERT_FALSE(issues.empty()) << json::to_compact_string(refused);
    EXPECT_FALSE(text_at(*issues.front(), {"nextAction"}).empty());
    // The refusal says why, and that the way on is a tie, not a longer window.
    EXPECT_EQ(text_at(refused, {"error", "details", "reason"}), text_at(*issues.front(), {"reason"}));
    EXPECT_EQ(text_at(refused, {"error", "details", "nextAction"}).rfind("anchor the function through a tie", 0), 0u)
        << json::to_compact_string(refused);
    bool named = false;
    for (const json::Value& r : issues.front()->find("ranges")->as_array()) {
      named = named || (r.find("start")->as_u64() <= other && other < r.find("end")->as_u64());
    }
    EXPECT_TRUE(named) << hex(other) << " in " << json::to_compact_string(*issues.front());
  }

  // `m` with a source naming A at `rva`.
  json::Value sourced(const std::string& m, std::uint64_t rva) const {
    json::Value out = *json::parse_json(m);
    const std::string sha = file_sha256(exe_a_);
    out.as_object().set(
        "source",
        json::make_object(
            {{"identity", json::make_object({{"product", json::Value("demo")},
                                             {"buildKey", json::Value("demo@1")},
                                             {"executableSha256", json::Value(sha)}})},
             {"moduleIdentity", json::make_object({{"name", json::Value("game.exe")}, {"sha256", json::Value(sha)}})},
             {"rva", json::Value(rva)},
             {"value", json::Value(hex(rva))}}));
    return out;
  }

  // `analyze anchor` on A of the whole function at `symbol`, written to
  // `<id>.json`: its answer.
  json::Value capture(const std::string& symbol, const char* instructions, const std::string& id) const {
    return answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(sym_a.at(symbol)), "--instructions",
                   instructions, "--kind", "instruction", "--id", id, "--out", id + ".json", "--build",
                   "demo@1", "--product", "demo", "--json"});
  }

  // The method in `file` retargeted from A (given beside it) to B.
  json::Value retarget(const std::string& file) const {
    return answer({"analyze", "retarget", "--method", file, "--exe", exe_a_, "--build", "demo@1",
                   "--target-exe", exe_b_, "--target-build", "demo@2", "--product", "demo", "--json"});
  }

  // The method saved in a recipe on A and migrated to B: the method's
  // step result (null where the migration lists none).
  json::Value migrate(const json::Value& m) {
    scratch_.write("r1.json", json::to_pretty_string(json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                                                        {"id", json::Value("r1")},
                                                                        {"methods", json::Value(json::Array{m})}})));
    const json::Value saved = answer({"recipes", "save", "--input", "r1.json", "--exe", exe_a_, "--build",
                                      "demo@1", "--product", "demo", "--json"});
    EXPECT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
    const json::Value migrated = answer({"recipes", "migrate", "r1", "--target-exe", exe_b_, "--target-build",
                                         "demo@2", "--product", "demo", "--json"});
    const json::Value* step = json_at(migrated, {"data", "steps", "r1:" + text_at(m, {"id"}), "result"});
    EXPECT_NE(step, nullptr) << json::to_compact_string(migrated);
    return step != nullptr ? *step : json::Value();
  }

  Scratch scratch_;
  std::string home_, exe_a_, exe_b_;
  std::map<std::string, std::uint64_t> sym_a, sym_b;
};

TEST_P(LookalikeFunctions, AWindowOverARowAndTheFunctionAfterIt) {
  // fire, ice and earth's getters and describe_all's first instructions:
  // unique in A only through describe_all. B inserts steam after fire, so
  // the window starts at steam's getter there.
  {
    auto listed = instructions("get_fire");
    for (const char* f : {"get_ice", "get_earth", "describe_all"}) {
      const auto more = instructions(f);
      listed.insert(listed.end(), more.begin(), more.end());
    }
    const auto next = instructions("describe_all");
    ASSERT_GE(next.size(), 4u);
    const std::string window = pattern(static_cast<std::uint32_t>(sym_a.at("get_fire")),
                                       next[3].rva, listed);
    SCOPED_TRACE("getters");
    expect_held_back(method("fire", window, "rip", "module_rva"), hex(sym_b.at("desc_steam")));
  }
  // store's, pop's and call's handlers and run_vm's first instructions,
  // store's counter extracted; B inserts push's handler after store's.
  {
    auto listed = instructions("on_store");
    for (const char* f : {"on_pop", "on_call", "run_vm"}) {
      const auto more = instructions(f);
      listed.insert(listed.end(), more.begin(), more.end());
    }
    const auto next = instructions("run_vm");
    ASSERT_GE(next.size(), 4u);
    const std::string window = pattern(static_cast<std::uint32_t>(sym_a.at("on_store")),
                                       next[3].rva, listed);
    SCOPED_TRACE("handlers");
    expect_held_back(method("store", window, "instruction", "module_rva"), hex(sym_b.at("on_push")));
  }
}

TEST_P(LookalikeFunctions, ACallerAtOneLinkOfARun) {
  // The link that calls ext_5, and the seven after it: the landmark (a
  // slot cleared) after ext_7's call makes the window unique in A. B
  // inserts two links before the landmark.
  const auto listed = instructions("fill_table");
  // The call to ext_5 is the sixth call.
  std::size_t calls = 0, at = 0;
  for (std::size_t k = 0; k < listed.size(); ++k) {
    if (listed[k].length == 5 && image_bytes(exe_a_, listed[k].rva, 1)[0] == 0xe8 && ++calls == 6) at = k;
  }
  ASSERT_NE(at, 0u);
  ASSERT_LT(at + 20, listed.size());
  const std::string window = pattern(listed[at].rva, listed[at + 20].rva, listed);
  SCOPED_TRACE("caller window");
  expect_held_back(method("ext5", window, "branch", "module_rva"), hex(sym_b.at("ext_10")));
  // Capture through the caller refuses it too, whatever its length.
  expect_capture_refused(listed[at].rva, "20", "branch", listed[at + 4].rva);
}

TEST_P(LookalikeFunctions, TheSameConstantEncodedAnotherWay) {
  // member_4's `sub rax,-0x80` is member_3's `add rax,0x60` but for its
  // constant: a look-alike, however the assembler chose to encode it.
  expect_capture_refused(sym_a.at("member_4"), "4", "instruction", sym_a.at("member_3"));
}

TEST_P(LookalikeFunctions, SiblingsThatDifferOnlyInTheOrderOfTheirInstructions) {
  expect_capture_refused(sym_a.at("write_string"), "8", "instruction", sym_a.at("write_bytes"));
}

TEST_P(LookalikeFunctions, AWindowReadFromInsideItsFirstInstructionIsNoTwin) {
  // `40 55` (rex push rbp) read from its second byte is the same window:
  // no competitor, and framed has no look-alike.
  const json::Value captured =
      answer({"analyze", "anchor", "--exe", exe_a_, "--rva", hex(sym_a.at("framed")), "--instructions",
              "4", "--kind", "instruction", "--id", "framed", "--build", "demo@1", "--product", "demo",
              "--json"});
  ASSERT_EQ(code_of(captured), "none") << json::to_compact_string(captured);
  EXPECT_EQ(text_at(captured, {"source", "value"}), hex(sym_a.at("framed")));
}

// The loggers: the same code in an order of their level's own (no two
// are twins), each passing a message only it references; B inserts
// steam's logger after fire's, so ice's level and order are steam's there.
TEST_P(LookalikeFunctions, ALoggerToldApartByAMessageOnlyItReferences) {
  const json::Value captured = capture("log_fire", "4", "fire");
  ASSERT_EQ(code_of(captured), "none") << json::to_compact_string(captured);
  EXPECT_EQ(text_at(captured, {"source", "value"}), hex(sym_a.at("log_fire")));
  const json::Value m = *json::parse_json(scratch_.read("fire.json"));

  // Without A at hand (a home that never held it), B's answer cannot be
  // compared and is held back.
  const json::Value alone = parsed(scratch_.run({"analyze", "resolve", "--method", "fire.json", "--exe", exe_b_,
                                                 "--build", "demo@2", "--product", "demo", "--json", "--home",
                                                 (scratch_.dir() / "other-home").string()}));
  ASSERT_EQ(code_of(alone), "none") << json::to_compact_string(alone);
  EXPECT_FALSE(true_at(alone, {"complete"})) << json::to_compact_string(alone);
  EXPECT_FALSE(issues_with(alone, {"issues"}, "FUNCTION_LOOKALIKE").empty()) << json::to_compact_string(alone);

  // With A beside it, B's fire logger shares fire's message: complete.
  const json::Value retargeted = retarget("fire.json");
  ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
  EXPECT_TRUE(true_at(retargeted, {"resolution", "complete"})) << json::to_compact_string(retargeted);
  EXPECT_EQ(text_at(retargeted, {"resolution", "value", "value"}), hex(sym_b.at("log_fire")));

  const json::Value step = migrate(m);
  EXPECT_TRUE(true_at(step, {"complete"})) << json::to_compact_string(step);
  EXPECT_EQ(text_at(step, {"value", "value"}), hex(sym_b.at("log_fire")));

  // The home keeps A (capture kept it): analyze resolve compares with it.
  const json::Value resolved = answer({"analyze", "resolve", "--method", "fire.json", "--exe", exe_b_, "--build",
                                       "demo@2", "--product", "demo", "--json"});
  EXPECT_TRUE(true_at(resolved, {"complete"})) << json::to_compact_string(resolved);
  EXPECT_EQ(text_at(resolved, {"value", "value"}), hex(sym_b.at("log_fire")));
}

TEST_P(LookalikeFunctions, ALoggerWhoseMessageMovedToALookalike) {
  // ice's window is steam's logger in B: another message, held back.
  const json::Value captured = capture("log_ice", "4", "ice");
  ASSERT_EQ(code_of(captured), "none") << json::to_compact_string(captured);
  const json::Value m = *json::parse_json(scratch_.read("ice.json"));
  const json::Value retargeted = retarget("ice.json");
  ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
  EXPECT_FALSE(true_at(retargeted, {"complete"})) << json::to_compact_string(retargeted);
  const auto issues = issues_with(retargeted, {"issues"}, "FUNCTION_LOOKALIKE");
  ASSERT_FALSE(issues.empty()) << json::to_compact_string(retargeted);
  EXPECT_NE(text_at(*issues.front(), {"reason"}).find("shares no text, import or exported name only it references "
                                                       "with the source build's function at " + hex(sym_a.at("log_ice"))),
            std::string::npos)
      << text_at(*issues.front(), {"reason"});
  EXPECT_FALSE(text_at(*issues.front(), {"nextAction"}).empty());

  const json::Value step = migrate(m);
  EXPECT_FALSE(true_at(step, {"complete"})) << json::to_compact_string(step);
  EXPECT_NE(text_at(step, {"value", "value"}), hex(sym_b.at("log_steam")));
}

TEST_P(LookalikeFunctions, AFamilyThatSharesItsMessage) {
  expect_capture_refused(sym_a.at("warn_1"), "5", "instruction", sym_a.at("warn_2"));
  // Written by hand with A as its source, the window is refused on B too:
  // no message of warn_1's is its own on either build.
  const auto listed = instructions("warn_1");
  const std::string window = pattern(static_cast<std::uint32_t>(sym_a.at("warn_1")),
                                     static_cast<std::uint32_t>(sym_a.at("warn_2")), listed);
  scratch_.write("warn.json", json::to_pretty_string(sourced(method("warn", window, "instruction", "module_rva"),
                                                             sym_a.at("warn_1"))));
  const json::Value retargeted = retarget("warn.json");
  ASSERT_EQ(code_of(retargeted), "none") << json::to_compact_string(retargeted);
  EXPECT_FALSE(true_at(retargeted, {"complete"})) << json::to_compact_string(retargeted);
  const auto issues = issues_with(retargeted, {"issues"}, "FUNCTION_LOOKALIKE");
  ASSERT_FALSE(issues.empty()) << json::to_compact_string(retargeted);
  EXPECT_NE(text_at(*issues.front(), {"reason"}).find("none of the texts, imports and exported names it references is its own"),
            std::string::npos)
      << text_at(*issues.front(), {"reason"});
}

// The callers and the users: the loggers' shape, each reaching an import
// or an exported function of its own; B's steam is A's ice but for it.
TEST_P(LookalikeFunctions, AnImportOrAnExportOnlyItReachesTellsItApart) {
  for (const std::string family : {"call", "use"}) {
    SCOPED_TRACE(family);
    const json::Value fire = capture(family + "_fire", "4", family + "-fire");
    ASSERT_EQ(code_of(fire), "none") << json::to_compact_string(fire);
    EXPECT_EQ(text_at(fire, {"source", "value"}), hex(sym_a.at(family + "_fire")));
    const json::Value moved = retarget(family + "-fire.json");
    EXPECT_TRUE(true_at(moved, {"resolution", "complete"})) << json::to_compact_string(moved);
    EXPECT_EQ(text_at(moved, {"resolution", "value", "value"}), hex(sym_b.at(family + "_fire")));

    // ice's window is steam's function in B, which reaches another one.
    const json::Value ice = capture(family + "_ice", "4", family + "-ice");
    ASSERT_EQ(code_of(ice), "none") << json::to_compact_string(ice);
    const json::Value held = retarget(family + "-ice.json");
    EXPECT_FALSE(true_at(held, {"complete"})) << json::to_compact_string(held);
    const auto issues = issues_with(held, {"issues"}, "FUNCTION_LOOKALIKE");
    ASSERT_FALSE(issues.empty()) << json::to_compact_string(held);
    EXPECT_NE(text_at(*issues.front(), {"reason"}).find("shares no text, import or exported name"), std::string::npos)
        << text_at(*issues.front(), {"reason"});
    const json::Value step = migrate(*json::parse_json(scratch_.read(family + "-ice.json")));
    EXPECT_FALSE(true_at(step, {"complete"})) << json::to_compact_string(step);
    EXPECT_NE(text_at(step, {"value", "value"}), hex(sym_b.at(family + "_steam")));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, LookalikeFunctions, ::testing::Values("lookalike_o2", "lookalike_os"));

}  // namespace
}  // namespace kelbrin::e2e::lookalike_functions
