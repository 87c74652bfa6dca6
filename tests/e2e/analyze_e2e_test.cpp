// The analyze family run as the built binary over the committed PE
// fixtures (the symbol lists beside them give the expected places).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analyze_e2e_support.h"
#include "core/sha256.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

// "announce" and "locator-banner" of the versioned program (symbols - image base).
constexpr std::string_view announce_rva = "0x1025";
constexpr std::string_view banner_rva = "0x3020";
// "kelbrin-locator-" as a byte pattern; "kelbrin-" alone occurs twice.
constexpr std::string_view banner_pattern = "6b 65 6c 62 72 69 6e 2d 6c 6f 63 61 74 6f 72 2d";
constexpr std::string_view prefix_pattern = "6b 65 6c 62 72 69 6e 2d";

Args on_a(const std::string& path) {
  return {"analyze", path, "--exe", program_a, "--build", "demo@1", "--json"};
}

TEST(AnalyzeE2e, SelftestNeedsNoInputAndChecksTheDecoder) {
  Scratch scratch;
  json::Value answer = run_json(scratch, {"analyze", "selftest", "--json"});
  EXPECT_TRUE(answer.find("ok")->as_bool());
  EXPECT_EQ(answer.find("checks")->as_array().size(), 1u);
  const json::Array& instructions = answer.find("instructions")->as_array();
  ASSERT_EQ(instructions.size(), 2u);
  EXPECT_EQ(instructions[0].find("fieldDisplacement")->as_string(), "0x80");
  EXPECT_EQ(instructions[1].find("text")->as_string(), "ret");
}

TEST(AnalyzeE2e, InspectAndDisassembleAgreeAndReadTheWindow) {
  Scratch scratch;
  Args window = {"--rva", std::string(announce_rva), "--max-instructions", "2"};
  json::Value inspect = run_json(scratch, with(on_a("inspect"), window));
  json::Value disassemble = run_json(scratch, with(on_a("disassemble"), window));
  ASSERT_EQ(error_code_of(inspect), "none") << error_message_of(inspect);
  EXPECT_EQ(inspect, disassemble);
  EXPECT_EQ(inspect.find("rva")->as_u64(), 0x1025u);
  EXPECT_EQ(inspect.find("identity")->find("product")->as_string(), "demo");

  // Written as it is decoded: the printed and the written forms of one
  // document, a window cut by its limit naming where to continue.
  const fs::path out = scratch.dir() / "window.json";
  const RunResult run = scratch.run(with(on_a("inspect"), {"--rva", std::string(announce_rva),
                                                           "--max-instructions", "1", "--out",
                                                           out.string()}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  auto document = json::parse_json(file_bytes(out));
  ASSERT_TRUE(document) << file_bytes(out);
  // With --json both are compact, the same bytes.
  EXPECT_EQ(file_bytes(out), json::to_compact_string(*document) + "\n");
  EXPECT_EQ(run.out, file_bytes(out));
  EXPECT_EQ(document->find("instructions")->as_array().size(), 1u);
  ASSERT_TRUE(document->find("nextRva") != nullptr);
  EXPECT_GT(document->find("nextRva")->as_u64(), 0x1025u);
}

TEST(AnalyzeE2e, OptionAndIdentityErrors) {
  struct Case {
    Args args;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"analyze", "index", "--json"}, "ANALYSIS_INPUT_REQUIRED", "supply --manifest or --exe"},
      {{"analyze", "index", "--exe", program_a, "--json"},
       "BUILD_IDENTITY_REQUIRED",
       "supply --build for a raw PE input"},
      {{"analyze", "index", "--exe", program_a, "--build", "@1", "--json"},
       "BUILD_IDENTITY_INVALID",
       "product, buildKey and exact EXE SHA256 are required"},
      {{"analyze", "index", "--exe", program_a, "--build", "demo@1", "--exe-sha256",
        std::string(63, 'a'), "--json"},
       "BUILD_IDENTITY_INVALID",
       "product, buildKey and exact EXE SHA256 are required"},
      {with(on_a("xrefs"), {"--to", "0x100000000"}), "RVA_INVALID", "--rva exceeds RVA range"},
      {with(on_a("inspect"), {"--size", "4294967296"}), "RVA_INVALID", "--size exceeds RVA range"},
      {with(on_a("inspect"), {"--rva", "1f"}), "INTEGER_INVALID", ""},
      {on_a("resolve"), "LOCATOR_REQUIRED", "supply --recipe or --method file"},
      {{"analyze", "corroborate", "--source-exe", program_a, "--source-build", "demo@1", "--json"},
       "ANALYSIS_INPUT_REQUIRED",
       "supply --target-manifest or --target-exe"},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    json::Value answer = run_json(scratch, c.args);
    EXPECT_EQ(error_code_of(answer), c.code) << c.args[1] << " " << c.code;
    if (!c.message.empty()) {
      EXPECT_EQ(error_message_of(answer), c.message) << c.code;
    }
  }
}

// A recipe that validate accepts is no old locator: the refusal says what
// the file is and where its locators are, not to convert it.
TEST(AnalyzeE2e, ARecipeGivenForALocatorIsNamedAsARecipe) {
  Scratch scratch;
  const std::string recipe = std::string(KELBRIN_SOURCE_DIR) + "/skills/kelbrin/references/v2/examples/recipe.json";
  expect_valid_document(scratch, recipe);
  for (const char* option : {"--recipe", "--method"}) {
    json::Value answer = run_json(scratch, with(on_a("resolve"), {option, recipe}));
    EXPECT_EQ(error_code_of(answer), "LOCATOR_REQUIRED") << option;
    EXPECT_EQ(error_message_of(answer).find("assets migrate"), std::string::npos) << error_message_of(answer);
    EXPECT_NE(error_message_of(answer).find("is a recipe"), std::string::npos) << error_message_of(answer);
    const json::Value* methods = answer.find("error")->find("details")->find("methods");
    ASSERT_NE(methods, nullptr);
    EXPECT_EQ(json::to_compact_string(*methods), R"(["player","health_offset","announce","dll_table"])");
  }
}

TEST(AnalyzeE2e, XrefsReadsRvaBeforeTo) {
  Scratch scratch;
  // --to beyond the RVA range is harmless once --rva names the target.
  json::Value answer =
      run_json(scratch, with(on_a("xrefs"), {"--to", "0x100000000", "--rva", "0x2000"}));
  EXPECT_EQ(error_code_of(answer), "none") << error_message_of(answer);
}

// tools/pe-fixtures/jump_table_program.S: `dispatch` [0x1013, 0x106d) reads
// a jump table at 0x104c; the case at 0x105c (call third_handler) follows
// the table and only a table entry reaches it.
TEST(AnalyzeE2e, AJumpTableAfterItsCodeKeepsTheFunction) {
  Scratch scratch;
  const Args on_jump_table = {"--exe", pe_fixture("jump_table_program.exe"), "--build",
                              "demo@1", "--json"};
  auto xref_sites = [&](const char* target) {
    json::Value answer =
        run_json(scratch, with(with({"analyze", "xrefs"}, on_jump_table), {"--rva", target}));
    EXPECT_EQ(error_code_of(answer), "none") << error_message_of(answer);
    std::vector<std::uint64_t> sites;
    for (const json::Value& x : answer.find("xrefs")->as_array()) {
      EXPECT_EQ(x.find("function")->as_u64(), 0x1013u);
      sites.push_back(x.find("rva")->as_u64());
    }
    return sites;
  };
  // first_handler is called before the table and after it; third_handler
  // only after it.
  EXPECT_EQ(xref_sites("0x106d"), (std::vector<std::uint64_t>{0x1037, 0x1063}));
  EXPECT_EQ(xref_sites("0x1079"), (std::vector<std::uint64_t>{0x105c}));

  // The index keeps the function; the padding and the table are its gaps.
  json::Value index = run_json(scratch, with({"analyze", "index"}, on_jump_table));
  ASSERT_EQ(error_code_of(index), "none") << error_message_of(index);
  std::vector<std::uint64_t> dispatch;
  for (const json::Value& i : index.find("instructions")->as_array()) {
    if (i.find("function")->as_u64() == 0x1013) dispatch.push_back(i.find("rva")->as_u64());
  }
  EXPECT_EQ(dispatch.size(), 19u);
  EXPECT_TRUE(std::ranges::binary_search(dispatch, 0x105cu));
  EXPECT_FALSE(std::ranges::binary_search(dispatch, 0x104cu));
  std::vector<std::string> issues;
  for (const json::Value& issue : index.find("issues")->as_array()) {
    const json::Value& range = issue.find("ranges")->as_array().at(0);
    issues.push_back(issue.find("code")->as_string() + " " +
                     json::hex_address(range.find("start")->as_u64()) + ".." +
                     json::hex_address(range.find("end")->as_u64()) + " " +
                     issue.find("reason")->as_string());
  }
  // The padding decodes (int3) but no path reaches it; the table is data.
  EXPECT_EQ(issues, (std::vector<std::string>{
                        "CODE_UNREACHED 0x1033..0x1037 no decoded path of the function reaches "
                        "the bytes at 0x1033",
                        "CODE_UNREACHED 0x1049..0x104c no decoded path of the function reaches "
                        "the bytes at 0x1049",
                        "DECODE_INVALID 0x104c..0x105c jump table at 0x104c: data the function's "
                        "code reads, not instructions"}));
}

TEST(AnalyzeE2e, SearchAndIndexAnswerTheirDocuments) {
  Scratch scratch;
  json::Value search =
      run_json(scratch, with(on_a("search"), {"--pattern", std::string(prefix_pattern)}));
  ASSERT_EQ(error_code_of(search), "none") << error_message_of(search);
  EXPECT_EQ(search.find("hits")->as_array().size(), 2u);
  json::Value index = run_json(scratch, on_a("index"));
  ASSERT_EQ(error_code_of(index), "none") << error_message_of(index);
  EXPECT_FALSE(index.find("instructions")->as_array().empty());
}

// --pattern given more than once: every pattern is answered under its own
// entry with the hits a search of it alone answers (a later one used to
// replace the others); a repeated --text or pattern is refused.
TEST(AnalyzeE2e, SeveralPatternsAnswerEachUnderItsOwn) {
  Scratch scratch;
  const std::vector<std::string> patterns = {std::string(prefix_pattern), "48 8d 0d", "c3"};
  json::Value together = run_json(scratch, with(on_a("search"), {"--pattern", patterns[0], "--pattern",
                                                                 patterns[1], "--pattern", patterns[2]}));
  ASSERT_EQ(error_code_of(together), "none") << error_message_of(together);
  EXPECT_EQ(together.find("hits"), nullptr);
  const json::Array& entries = together.find("patterns")->as_array();
  ASSERT_EQ(entries.size(), patterns.size());
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    json::Value alone = run_json(scratch, with(on_a("search"), {"--pattern", patterns[k]}));
    ASSERT_EQ(error_code_of(alone), "none") << error_message_of(alone);
    EXPECT_EQ(*entries[k].find("pattern"), json::Value(patterns[k]));
    EXPECT_FALSE(alone.find("hits")->as_array().empty()) << patterns[k];
    EXPECT_EQ(*entries[k].find("hits"), *alone.find("hits")) << patterns[k];
    EXPECT_EQ(*together.find("identity"), *alone.find("identity"));
  }
  const std::pair<Args, const char*> refused[] = {
      {with(on_a("search"), {"--pattern", "48 8d 0d", "--pattern", "48 8D 0D"}), "PATTERN_DUPLICATE"},
      {with(on_a("search"), {"--text", "kelbrin", "--text", "demo"}), "ANALYSIS_ARGUMENT_INVALID"},
  };
  for (const auto& [args, code] : refused) {
    json::Value answer = run_json(scratch, args);
    EXPECT_EQ(error_code_of(answer), code) << error_message_of(answer);
  }
}

TEST(AnalyzeE2e, IndexPrintsAndWritesOneDocumentInEachForm) {
  Scratch scratch;
  // A build key that is not UTF-8 is printed and written mended.
  const Args index = {"analyze", "index", "--exe", program_a, "--build", "demo\xff@1"};
  const fs::path json_out = scratch.dir() / "json" / "index.json";
  const RunResult json_run = scratch.run(with(index, {"--json", "--out", json_out.string()}));
  ASSERT_EQ(json_run.status, 0) << json_run.out << json_run.err;
  const std::string written = file_bytes(json_out);
  auto document = json::parse_json(written);
  ASSERT_TRUE(document) << written;
  EXPECT_EQ(document->find("identity")->find("buildKey")->as_string(), "demo\xef\xbf\xbd@1");
  // The file holds the form printed: compact with --json, pretty in text mode.
  EXPECT_EQ(written, json::to_compact_string(*document) + "\n");
  EXPECT_EQ(json_run.out, written);

  // Text mode prints the very bytes it writes.
  const fs::path text_out = scratch.dir() / "index.txt";
  const RunResult text_run = scratch.run(with(index, {"--out", text_out.string()}));
  ASSERT_EQ(text_run.status, 0) << text_run.err;
  EXPECT_EQ(text_run.out, json::to_pretty_string(*document) + "\n");
  EXPECT_EQ(file_bytes(text_out), text_run.out);

  // The output guard still holds: the input is not replaced.
  const std::string before = file_bytes(program_a);
  json::Value refused = run_json(scratch, with(index, {"--json", "--out", program_a, "--overwrite"}));
  EXPECT_EQ(error_code_of(refused), "OUTPUT_SOURCE_PROTECTED");
  EXPECT_EQ(file_bytes(program_a), before);
  // An existing file without --overwrite stays as it was.
  json::Value kept = run_json(scratch, with(index, {"--json", "--out", text_out.string()}));
  EXPECT_EQ(error_code_of(kept), "IO_ERROR");
  EXPECT_EQ(file_bytes(text_out), text_run.out);
}

TEST(AnalyzeE2e, TheStoredCopyIsVerifiedEachTimeTheInputIsRetainedAgain) {
  Scratch scratch;
  json::Value first = run_json(scratch, on_a("index"));
  ASSERT_EQ(error_code_of(first), "none") << error_message_of(first);
  fs::path stored;
  for (const auto& entry : fs::recursive_directory_iterator(scratch.dir())) {
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "sha256") {
      stored = entry.path();
    }
  }
  ASSERT_FALSE(stored.empty());
  const std::string bytes = file_bytes(stored);
  EXPECT_EQ(bytes, file_bytes(program_a));
  json::Value again = run_json(scratch, on_a("index"));
  EXPECT_EQ(error_code_of(again), "none") << error_message_of(again);

  // A stored copy whose bytes differ is refused by its own digest, whether
  // the length matches or not.
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 1;
  const std::string altered[] = {flipped, bytes.substr(0, bytes.size() - 1)};
  fs::permissions(stored, fs::perms::owner_write, fs::perm_options::add);
  for (const std::string& damaged : altered) {
    std::ofstream(stored, std::ios::binary | std::ios::trunc) << damaged;
    json::Value refused = run_json(scratch, on_a("index"));
    ASSERT_EQ(error_code_of(refused), "ASSET_HASH_MISMATCH") << error_message_of(refused);
    EXPECT_TRUE(error_message_of(refused).starts_with("asset hash or length differs: ")) << error_message_of(refused);
    const json::Value* details = refused.find("error")->find("details");
    ASSERT_NE(details, nullptr);
    EXPECT_NE(details->find("file"), nullptr);
    EXPECT_NE(details->find("nextAction"), nullptr);
    EXPECT_EQ(details->find("actualSha256")->as_string(), sha256_hex(damaged));
    EXPECT_EQ(details->find("bytes")->as_u64(), damaged.size());
    EXPECT_EQ(details->find("sha256")->as_string(), stored.filename().string());
  }
}

TEST(AnalyzeE2e, DataAnchorIsAcceptedOnlyForOneMatchAtTheRva) {
  Scratch scratch;
  Args anchor = on_a("anchor");
  json::Value unique =
      run_json(scratch, with(anchor, {"--rva", std::string(banner_rva), "--data-pattern",
                                      std::string(banner_pattern)}));
  ASSERT_EQ(error_code_of(unique), "none") << error_message_of(unique);
  EXPECT_EQ(unique.find("version")->as_u64(), 1u);
  EXPECT_EQ(unique.find("source")->find("rva")->as_u64(), 0x3020u);

  json::Value elsewhere = run_json(
      scratch, with(anchor, {"--rva", "0x3000", "--data-pattern", std::string(banner_pattern)}));
  EXPECT_EQ(error_code_of(elsewhere), "ANCHOR_SOURCE_MISMATCH");
  json::Value twice =
      run_json(scratch, with(anchor, {"--rva", std::string(banner_rva), "--data-pattern",
                                      std::string(prefix_pattern)}));
  EXPECT_EQ(error_code_of(twice), "ANCHOR_CAPTURE_UNRESOLVED");
  EXPECT_NE(twice.find("error")->find("details")->find("issues"), nullptr);
  json::Value missing = run_json(scratch, with(anchor, {"--resolve", "data"}));
  EXPECT_EQ(error_code_of(missing), "PATTERN_REQUIRED");
}

// Each refusal says what is missing and the ways on: the fixed code and
// message stay, `details` carries the reason and the next action.
TEST(AnalyzeE2e, RefusalsSayWhyAndWhatToDo) {
  Scratch scratch;
  // The code section alone: no function of the exception table is known.
  CaptureRequest no_pdata{program_a, "versioned_program_a.exe", "demo@1", {".text"}};
  const std::string text_only = (scratch.dir() / write_runtime_capture(scratch, no_pdata)).string();
  // The switch fixture's code alone: `dispatch` is a leaf with an inline table.
  CaptureRequest leaf{pe_fixture("jump_table_program.exe"), "jump_table_program.exe", "demo@1",
                      {".text"}, "leaf"};
  const std::string leaf_text = (scratch.dir() / write_runtime_capture(scratch, leaf)).string();

  struct Case {
    std::string what;
    Args args;
    std::string code;
    std::string message;   // the fixed message, then what stopped the capture
    std::string reason;    // in details.reason; empty: no reason expected
    std::string next;      // in details.nextAction
  };
  const std::vector<Case> cases = {
      {"function without .pdata",
       {"analyze", "anchor", "--manifest", text_only, "--rva", "0x1008", "--kind", "rip",
        "--instructions", "2", "--json"},
       "ANCHOR_CAPTURE_UNRESOLVED",
       "captured window does not have complete unique competing-domain resolution: "
       "COMPETITION_DOMAIN_UNVERIFIED: section fragments do not authenticate the full competition domain",
       "0x1008 lies in no function of the exception table (.pdata)",
       "a call or RIP-relative reference to it from a function that has a .pdata entry"},
      {"no displacement in the anchored instruction",
       with(on_a("anchor"), {"--rva", "0x1007", "--kind", "displacement", "--instructions", "1"}),
       "ANCHOR_CAPTURE_UNRESOLVED",
       "captured window does not have complete unique competing-domain resolution: "
       "OPERAND_MISSING: instruction has no requested operand",
       "instruction 0 of the window at 0x1007 has no displacement; a field at offset 0",
       "external analysis request"},
      {"RVA inside an instruction",
       with(on_a("anchor"), {"--rva", "0x1009", "--kind", "rip", "--instructions", "1"}),
       "ANCHOR_CAPTURE_UNRESOLVED",
       "captured window does not have complete unique competing-domain resolution: "
       "LOCATOR_NO_MATCH: no result for this step",
       "0x1009 is not an instruction boundary: the function at 0x1008, decoded from its start, "
       "has instructions at 0x1008 and 0x100f",
       "kelbrin analyze disassemble --rva 0x1008"},
      {"a window that matches many places",
       with(on_a("anchor"), {"--rva", "0x103b", "--kind", "branch", "--instructions", "1"}),
       "ANCHOR_CAPTURE_UNRESOLVED",
       "captured window does not have complete unique competing-domain resolution: "
       "LOCATOR_AMBIGUOUS: 5 competing outputs",
       "the window of 1 instruction at 0x103b matches 5 windows of this build, so it names no one "
       "place",
       "lengthen the window with --instructions"},
      {"data anchor in a writable section",
       with(on_a("anchor"), {"--rva", "0x2000", "--kind", "data", "--data-pattern", "00"}),
       "ANCHOR_CAPTURE_UNRESOLVED",
       "data competition domain is incomplete/ambiguous: LOCATOR_AMBIGUOUS: 99 competing outputs",
       "0x2000 lies in section .data, which is writable; data anchors search read-only data "
       "sections only",
       "kelbrin analyze xrefs --rva 0x2000"},
      {"a window that runs into a leaf's jump table",
       {"analyze", "anchor", "--manifest", leaf_text, "--rva", "0x1037", "--kind", "branch",
        "--instructions", "16", "--json"},
       "DECODE_INVALID",
       "invalid/truncated instruction at 0x104c",
       "the window of 16 instructions at 0x1037 runs into bytes at 0x104c that decode as no "
       "instruction after 9 instructions",
       "lower --instructions to 9 or fewer"},
      {"a window that runs into a table inside its function",
       with(with({"analyze", "anchor"}, {"--exe", pe_fixture("jump_table_program.exe"), "--build",
                                          "demo@1", "--json"}),
            {"--rva", "0x1037", "--kind", "branch", "--instructions", "16"}),
       "DECODE_INVALID",
       "invalid/truncated instruction at 0x104c",
       "after 9 instructions: the code ends there, or data (such as a switch's jump table)",
       "lower --instructions to 9 or fewer (kelbrin analyze disassemble --rva 0x1037"},
      {"search --max-hits 0",
       with(on_a("search"), {"--pattern", "48", "--max-hits", "0"}),
       "ANALYSIS_ARGUMENT_INVALID",
       "exactly one text/pattern and bounded maxHits required",
       "",
       "--max-hits takes 1..1000000 (default 1000)"},
      {"xrefs --max-hits 1000001",
       with(on_a("xrefs"), {"--rva", "0x1000", "--max-hits", "1000001"}),
       "ANALYSIS_LIMIT",
       "bounded xref hits required",
       "",
       "--max-hits takes 1..1000000 (default 1000)"},
      {"retarget without --target-build",
       {"analyze", "retarget", "--target-exe", program_b, "--method", "unused.json", "--json"},
       "BUILD_IDENTITY_REQUIRED",
       "supply --target-build for a raw PE target input",
       "",
       ""},
  };
  for (const Case& c : cases) {
    json::Value answer = run_json(scratch, c.args);
    EXPECT_EQ(error_code_of(answer), c.code) << c.what << ": " << error_message_of(answer);
    EXPECT_EQ(error_message_of(answer), c.message) << c.what;
    // Every refusal of an anchor says why and what to do.
    if (c.args.size() > 1 && c.args[1] == "anchor") {
      EXPECT_FALSE(c.reason.empty() || c.next.empty()) << c.what;
    }
    if (c.reason.empty() && c.next.empty()) continue;
    const json::Value* error = answer.find("error");
    const json::Value& details = error ? error->member_or_null("details") : answer;
    const auto text = [&](std::string_view key) {
      const json::Value& v = details.member_or_null(key);
      return v.is_string() ? v.as_string() : std::string("(none)");
    };
    if (!c.reason.empty()) {
      EXPECT_NE(text("reason").find(c.reason), std::string::npos) << c.what << ": " << text("reason");
    }
    EXPECT_NE(text("nextAction").find(c.next), std::string::npos)
        << c.what << ": " << text("nextAction");
  }

  // An index cut by its instruction budget names the option and its bound.
  json::Value index = run_json(scratch, with(on_a("index"), {"--max-instructions", "5"}));
  ASSERT_EQ(error_code_of(index), "none") << error_message_of(index);
  EXPECT_TRUE(index.find("truncated")->as_bool());
  const json::Array& issues = index.find("issues")->as_array();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].find("code")->as_string(), "INSTRUCTION_BUDGET_REACHED");
  EXPECT_EQ(issues[0].find("nextAction")->as_string(),
            "repeat with a larger --max-instructions, at most 10000000");

  // The anchor kinds, their rules and examples are in describe and help;
  // search and xrefs state the --max-hits bound.
  json::Value described = run_json(scratch, {"describe", "--command", "analyze anchor", "--json"});
  const json::Value& definition = *described.find("cli")->find("definition");
  EXPECT_FALSE(definition.find("examples")->as_array().empty());
  std::string constraints;
  for (const json::Value& line : definition.find("constraints")->as_array()) {
    constraints += line.as_string() + "\n";
  }
  EXPECT_NE(constraints.find("instruction|match|data"), std::string::npos) << constraints;
  EXPECT_NE(constraints.find("instruction boundary"), std::string::npos) << constraints;
  const std::string anchor_help = scratch.run({"analyze", "anchor", "--help"}).out;
  EXPECT_NE(anchor_help.find("Examples:"), std::string::npos) << anchor_help;
  EXPECT_NE(anchor_help.find("instruction|match|data"), std::string::npos) << anchor_help;
  for (const char* path : {"search", "xrefs"}) {
    const std::string help = scratch.run({"analyze", path, "--help"}).out;
    EXPECT_NE(help.find("1..1000000 (default 1000)"), std::string::npos) << help;
  }
}

TEST(AnalyzeE2e, InstructionAnchorRetargetsToTheNextBuild) {
  Scratch scratch;
  RunResult captured =
      scratch.run(with(on_a("anchor"), {"--rva", std::string(announce_rva), "--instructions", "2",
                                        "--out", (scratch.dir() / "anchor.json").string()}));
  ASSERT_EQ(captured.status, 0) << captured.out << captured.err;
  std::string anchor = (scratch.dir() / "anchor.json").string();

  // The anchored build resolves and replays its own source.
  json::Value replay = run_json(scratch, with(on_a("replay"), {"--method", anchor}));
  EXPECT_EQ(error_code_of(replay), "none") << error_message_of(replay);

  Args target = {"--target-exe",   program_b,
                 "--target-build", "demo@2",
                 "--module",       "versioned_program_a.exe",
                 "--method",       anchor,
                 "--out",          (scratch.dir() / "retarget.json").string(),
                 "--json"};
  RunResult retargeted =
      scratch.run(with({"analyze", "retarget", "--exe", program_a, "--build", "demo@1"}, target));
  ASSERT_EQ(retargeted.status, 0) << retargeted.out << retargeted.err;
  json::Value document = *json::parse_json(scratch.read("retarget.json"));
  const json::Value& source = *document.find("method")->find("source");
  EXPECT_EQ(source.find("identity")->find("buildKey")->as_string(), "demo@2");
  EXPECT_EQ(source.find("rva")->as_u64(),
            document.find("resolution")->find("value")->find("rva")->as_u64());

  // The wrapper goes back to a locator option unchanged.
  json::Value again =
      run_json(scratch, {"analyze", "relocate", "--exe", program_b, "--build", "demo@2", "--module",
                         "versioned_program_a.exe", "--recipe",
                         (scratch.dir() / "retarget.json").string(), "--json"});
  // Retarget judged its answer against the matching of A and B; on B
  // itself there is no other build to judge it by.
  json::Value retargeted_resolution = *document.find("resolution");
  EXPECT_TRUE(retargeted_resolution.as_object().erase("matching"));
  EXPECT_EQ(again, retargeted_resolution);
}

// A window too weak at the instructions asked grows; the answer (and the
// saved pattern) says how many were asked, how many kept and why. One that
// keeps what was asked says nothing of it.
TEST(AnalyzeE2e, AnAnchorWindowThatGrewSaysSo) {
  Scratch scratch;
  json::Value grown = run_json(scratch, with(on_a("anchor"), {"--rva", "0x1000", "--instructions", "1"}));
  ASSERT_EQ(error_code_of(grown), "none") << error_message_of(grown);
  const json::Value* window = grown.find("metadata")->find("anchorWindow");
  ASSERT_NE(window, nullptr) << json::to_compact_string(grown);
  EXPECT_EQ(*window->find("requested"), json::Value(std::uint64_t{1}));
  EXPECT_EQ(*window->find("kept"), json::Value(std::uint64_t{2}));
  EXPECT_EQ(window->find("kept")->as_u64(), grown.find("steps")->as_array()[0].find("instructionCodes")->as_array().size());
  EXPECT_EQ(*window->find("grownBy"), json::Value("MATCH_MARGIN_INSUFFICIENT"));
  EXPECT_NE(window->find("reason")->as_string(), "");
  EXPECT_EQ(*window->find("option"), json::Value("--instructions"));
  // The method with its note replays as any other.
  scratch.write("grown.json", json::to_pretty_string(grown));
  json::Value replay = run_json(scratch, with(on_a("replay"), {"--method", (scratch.dir() / "grown.json").string()}));
  EXPECT_EQ(error_code_of(replay), "none") << error_message_of(replay);

  json::Value kept = run_json(scratch, with(on_a("anchor"), {"--rva", std::string(announce_rva), "--instructions", "2"}));
  ASSERT_EQ(error_code_of(kept), "none") << error_message_of(kept);
  const json::Value* metadata = kept.find("metadata");
  EXPECT_TRUE(metadata == nullptr || metadata->find("anchorWindow") == nullptr) << json::to_compact_string(kept);
}

TEST(AnalyzeE2e, VerifySummarisesAWholeInput) {
  Scratch scratch;
  json::Value answer = run_json(scratch, on_a("verify"));
  ASSERT_EQ(error_code_of(answer), "none") << error_message_of(answer);
  // Every section is requested; only .bss, which has no file bytes, is a gap.
  const json::Value& coverage = *answer.find("coverage");
  EXPECT_EQ(coverage.find("requestedDomain")->as_array().size(), 8u);
  const json::Array& gaps = coverage.find("gaps")->as_array();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].find("start")->as_u64(), 0x6000u);
  EXPECT_EQ(gaps[0].find("end")->as_u64(), 0x6010u);
  EXPECT_FALSE(coverage.find("scopeComplete")->as_bool());
  EXPECT_EQ(answer.find("inputClosure")->as_array().size(), 1u);
}

TEST(AnalyzeE2e, MapAndCorroborateReadTheirWindowsAndRules) {
  struct Case {
    Args args;
    std::string code;
    std::string message;
  };
  Args map = {"analyze", "map", "--exe", program_a, "--build", "demo@1", "--json"};
  Args corroborate = {"analyze",        "corroborate", "--source-exe", program_a,
                      "--source-build", "demo@1",      "--target-exe", program_a,
                      "--target-build", "demo@1",      "--json"};
  const std::vector<Case> cases = {
      {{"analyze", "map", "--from", "rva", "--value", "0", "--json"},
       "EXE_REQUIRED",
       "analyze map requires --exe with the exact retained module PE"},
      {with(map, {"--from", "rva", "--value", "0x1000", "--kind", "dir64"}), "IMAGE_BASE_MISSING",
       "DIR64 comparison requires a runtime manifest with moduleBase"},
      {with(map, {"--from", "rva", "--value", "0x1000", "--kind", "DIR64"}), "LOAD_RULE_INVALID",
       "--kind exact or dir64"},
      {with(map, {"--value", "0x1000"}), "ARGUMENT_REQUIRED", "--from is required"},
      {with(map, {"--from", "rva", "--value", "0x1000"}), "none", ""},
      {with(corroborate, {"--window", "0x1010:0x1000"}), "RANGE_INVALID",
       "empty or reversed range"},
      {with(corroborate, {"--window", "0x1000:0x1000"}), "RANGE_INVALID",
       "empty or reversed range"},
      {with(corroborate, {"--window", "0x1000"}), "WINDOW_INVALID",
       "--window start:end uses module RVA boundaries"},
      {with(corroborate, {"--window", "0x1000:0x10:0x20"}), "INTEGER_INVALID", ""},
      {with(corroborate, {"--window", "0x100000000:0x100000001"}), "RVA_INVALID",
       "window start exceeds RVA"},
      {with(corroborate, {"--window", "0x1000:0x100000000"}), "RVA_INVALID",
       "window end exceeds RVA"},
      {with(corroborate, {"--rva", "0xFFFFFFF0", "--size", "0x20"}), "RANGE_INVALID",
       "window overflow"},
      {with(corroborate, {"--size", "0"}), "RANGE_INVALID", "empty or reversed range"},
      {with(corroborate, {"--kind", "other"}), "LOAD_RULE_INVALID", "--kind exact or dir64"},
  };
  Scratch scratch;
  for (const Case& c : cases) {
    json::Value answer = run_json(scratch, c.args);
    EXPECT_EQ(error_code_of(answer), c.code)
        << c.code << " " << c.message << " got " << error_message_of(answer);
    if (!c.message.empty()) {
      EXPECT_EQ(error_message_of(answer), c.message);
    }
  }
}

// Inputs made to cost the program more than their size: each answers with
// the error of the bound it reaches, not after minutes or an abort.
namespace hostile {
void put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A PE32+ file: 0x400 bytes of headers, the sections as given (their raw
// data is whatever the file holds there), `length` bytes long.
std::string pe_file(const std::vector<PeSection>& sections, std::uint32_t image_size,
                    std::size_t length) {
  std::string pe(length, '\0');
  constexpr std::size_t lfanew = 0x40, optional_size = 240;
  pe[0] = 'M';
  pe[1] = 'Z';
  put(pe, 0x3c, lfanew, 4);
  pe.replace(lfanew, 4, std::string("PE\0\0", 4));
  put(pe, lfanew + 4, 0x8664, 2);
  put(pe, lfanew + 6, sections.size(), 2);
  put(pe, lfanew + 0x14, optional_size, 2);
  put(pe, lfanew + 0x18, 0x20b, 2);
  put(pe, lfanew + 0x30, 0x140000000, 8);
  put(pe, lfanew + 0x50, image_size, 4);
  put(pe, lfanew + 0x54, 0x400, 4);
  put(pe, lfanew + 0x84, 16, 4);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const PeSection& s = sections[i];
    const std::size_t at = lfanew + 24 + optional_size + 40 * i;
    pe.replace(at, s.name.size(), s.name);
    put(pe, at + 8, s.virtual_size, 4);
    put(pe, at + 12, s.rva, 4);
    put(pe, at + 16, s.raw_size, 4);
    put(pe, at + 20, s.raw_offset, 4);
    put(pe, at + 36, s.characteristics, 4);
  }
  return pe;
}

constexpr std::uint32_t code = 0x60000020, data = 0xC0000040;
}  // namespace hostile

// 4 MiB of zero bytes in .text and no exception table: "00 00" under the
// proof of "add [rax],al" hits at every byte, each hit a value and an issue.
TEST(AnalyzeE2e, ALocatorsHitsOverAllItsStepsAreBounded) {
  Scratch scratch;
  constexpr std::uint32_t text_size = 4 << 20;
  scratch.write("big0.exe",
                hostile::pe_file({{".text", 0x1000, text_size, text_size, 0x400, hostile::code}},
                                 0x1000 + text_size, 0x400 + text_size));
  const std::string exe = (scratch.dir() / "big0.exe").string();
  // The decoder's number of "add [rax],al", as the program reports it.
  json::Value window = run_json(scratch, {"analyze", "inspect", "--exe", exe, "--build", "big@1",
                                          "--rva", "0x1000", "--max-instructions", "1", "--json"});
  const json::Value* first = window.find("instructions");
  ASSERT_TRUE(first && !first->as_array().empty()) << json::to_compact_string(window);
  const std::uint64_t add = first->as_array()[0].find("code")->as_u64();
  const json::Value step =
      json::make_object({{"kind", "bytes"},
                         {"id", "zeros"},
                         {"domain", json::make_object({{"kind", "executable"}})},
                         {"pattern", "00 00"},
                         {"instructionCodes", json::Array{json::Value(add)}},
                         {"maxHits", json::Value(std::uint64_t{1'000'000})}});
  scratch.write("loc.json",
                json::to_pretty_string(json::make_object(
                    {{"schema", "kelbrin.locator.v2"},
                     {"id", "zeros"},
                     {"version", json::Value(std::uint64_t{1})},
                     {"output", json::make_object({{"kind", "module_rva"},
                                                   {"width", json::Value(std::uint64_t{32})},
                                                   {"signed", json::Value(false)}})},
                     {"steps", json::Array{step}}})));
  json::Value answer =
      run_json(scratch, {"analyze", "resolve", "--exe", exe, "--build", "big@1", "--method",
                         (scratch.dir() / "loc.json").string(), "--json"});
  EXPECT_EQ(error_code_of(answer), "ANALYSIS_LIMIT");
  EXPECT_EQ(error_message_of(answer),
            "locator resolution exceeds its bound of values, issues and ranges");
}

// .text at RVA 0 under 0x400 bytes of headers, its file data that of .data:
// file offset 0x600 would be .text RVA 0x200, which is a header byte.
TEST(AnalyzeE2e, ASectionInsideTheHeadersIsRefused) {
  Scratch scratch;
  scratch.write("rva0_min.exe",
                hostile::pe_file({{".data", 0x1000, 0x400, 0x400, 0x400, hostile::data},
                                  {".text", 0, 0x400, 0x400, 0x400, hostile::code}},
                                 0x2000, 0x800));
  const std::string exe = (scratch.dir() / "rva0_min.exe").string();
  const Args on = {"--exe", exe, "--build", "rva0@1", "--json"};
  for (const Args& command :
       {with({"analyze", "map", "--from", "file-offset", "--value", "0x600"}, on),
        with({"analyze", "inspect", "--rva", "0x200"}, on)}) {
    json::Value answer = run_json(scratch, command);
    EXPECT_EQ(error_code_of(answer), "PE_INVALID") << command[1];
    EXPECT_EQ(error_message_of(answer), "section overlaps headers") << command[1];
  }
}

}  // namespace
}  // namespace kelbrin::e2e
