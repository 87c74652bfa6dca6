// `assets migrate` end to end: historical documents of every kind built
// here are converted, the converted document passes `validate` and
// python3-jsonschema, the preserved original is the input byte for byte and
// the record binds both by SHA-256; a converted anchor resolves on the PE
// fixture; and the refusals come in their order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyze_e2e_support.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

const std::string a64(64, 'a');
// The SHA-256 of tests/fixtures/pe/versioned_program_a.exe.
const std::string program_a_sha = "c715661f4b2cd7636792d7cc637d506bbb6ef2f57295caf12db07e12ccd52969";

std::string with_hashes(std::string text) {
  for (std::size_t at; (at = text.find("$A")) != std::string::npos;) text.replace(at, 2, a64);
  for (std::size_t at; (at = text.find("$P")) != std::string::npos;) text.replace(at, 2, program_a_sha);
  return text;
}

struct Case {
  const char* name;
  const char* kind;
  const char* document;  // $A: 64 'a' digits; $P: the PE fixture's SHA-256
  const char* schema;    // of the converted document
};

const Case conversions[] = {
    {"anchor", "locator",
     R"({"schema":"kelbrin.anchor.v1","id":"counter","pattern":"48 8b 05 ?? ?? ?? ?? 8b 40 ??",
        "instructionCodes":[3457,3456],"resolve":{"kind":"rip","instruction":0},
        "source":{"buildKey":"demo@1","executableSha256":"$P","moduleName":"versioned_program_a.exe",
                  "rva":"0x1008","value":"0x2000"}})",
     "kelbrin.locator.v2"},
    {"anchor candidate with its recipe", "locator",
     R"({"schema":"kelbrin.anchor-candidate.v1","resolve":{"kind":"immediate"},
        "recipe":{"pattern":"B8 ?? ?? ?? ??","source":{"section":".text"},"resolve":{"instruction":0}},
        "source":{"buildKey":"classic@1.15","executableSha256":"$A"}})",
     "kelbrin.locator.v2"},
    {"data anchor", "locator",
     R"({"schema":"kelbrin.data-anchor.v1","id":"table","dataPattern":"01 02 03 04",
        "resolve":{"kind":"displacement"}})",
     "kelbrin.locator.v2"},
    {"content anchor", "locator",
     R"({"schema":"kelbrin.content-anchor.v1","id":"banner",
        "content":{"text":"Hello","encoding":"utf8","xrefSection":".text","register":"rcx"}})",
     "kelbrin.locator.v2"},
    {"find recipe as a locator", "locator",
     R"({"schema":"kelbrin.find-recipe.v1","id":"needle","source":{"buildKey":"wow@1","executableSha256":"$A"},
        "find":{"needle":"example","maxHits":16,"context":64},"structure":{"fields":{"counter":0}},
        "evidence":[1],"validation":{"ok":true}})",
     "kelbrin.locator.v2"},
    {"current locator passes through", "locator",
     R"({"schema":"kelbrin.locator.v2","id":"example-locator","version":1,
        "output":{"kind":"module_rva","width":32,"signed":false},
        "steps":[{"kind":"bytes","id":"find","domain":{"kind":"executable"},"pattern":"48 8B 05 ?? ?? ?? ??"}]})",
     "kelbrin.locator.v2"},
    {"find recipe", "runtime-find",
     R"({"schema":"kelbrin.find-recipe.v1","id":"needle","source":{"buildKey":"classic@1.15","product":null,
        "executableSha256":"$A"},"find":{"needle":"example","maxHits":16,"context":64},
        "structure":{"fields":{"counter":0}},"metadata":{"old":true},"evidence":[]})",
     "kelbrin.runtime-find.v2"},
    {"function matches", "function-matches",
     R"({"schema":"kelbrin.function-matches.v1","fileSha256":"$A","complete":true,
        "provenance":{"tool":"ida","toolVersion":"9.0","sourceImageBase":"0x140000000","targetImageBase":"0x140000000",
          "source":{"buildKey":"wow@1","executableSha256":"$A"},"target":{"buildKey":"wow@2","executableSha256":"$A"}},
        "matches":[{"sourceRva":"0x1000","targetRva":4128,"algorithm":"bytes","score":0.5,"category":7,
                    "instructions":[{"sourceRva":"0x1004","targetRva":"0x1024"}]}],"extra":"kept in rawResult"})",
     "kelbrin.function-matches.v2"},
    {"runtime dump", "analysis-input",
     R"({"schema":"kelbrin.runtime-dump.v4","product":"demo","buildKey":"demo@1","executableSha256":"$A",
        "complete":false,"moduleBase":"0x140000000","requestedSections":[".text",".data"],
        "sections":[{"name":".text","rva":"0x1000","bytes":"0x1000","readSize":3584,"shortRead":true,
                     "gaps":[{"offset":"0x800","size":"0x200"}],"characteristics":"0x60000020","protection":"rx",
                     "file":"text.bin","sha256":"$A"}]})",
     "kelbrin.analysis-input.v2"},
    {"analysis input of version 1", "analysis-input",
     R"({"schema":"kelbrin.analysis-input.v1","identity":{"buildKey":"wow@1","executableSha256":"$A"},
        "source":{"kind":"disk","file":"Wow.exe","sha256":"$A"}})",
     "kelbrin.analysis-input.v2"},
};

TEST(AssetsMigrate, ConvertsEveryKindAndKeepsTheOriginal) {
  Scratch scratch;
  json::Array checked;  // converted documents and records, for python3-jsonschema
  int n = 0;
  for (const Case& c : conversions) {
    SCOPED_TRACE(c.name);
    const std::string input = "in/" + std::to_string(n) + ".json";
    const std::string out = "conv/" + std::to_string(n++) + ".json";
    scratch.write(input, with_hashes(c.document));
    json::Value answer =
        run_json(scratch, {"assets", "migrate", "--input", input, "--kind", c.kind, "--out", out, "--json"});
    ASSERT_EQ(error_code_of(answer), "none") << error_message_of(answer);
    EXPECT_EQ(answer.find("schema")->as_string(), c.schema);
    EXPECT_EQ(answer.find("original")->as_string(), out + ".original");
    expect_valid_document(scratch, scratch.dir() / out);

    const std::string input_bytes = file_bytes(scratch.dir() / input);
    EXPECT_EQ(file_bytes(scratch.dir() / (out + ".original")), input_bytes);
    auto record = json::parse_json(file_bytes(scratch.dir() / (out + ".migration.json")));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->find("kind")->as_string(), c.kind);
    EXPECT_EQ(record->find("targetSchema")->as_string(), c.schema);
    const json::Value& source = *record->find("source");
    EXPECT_EQ(source.find("file")->as_string(), fs::path(out).filename().string() + ".original");
    EXPECT_EQ(source.find("sha256")->as_string(), sha256_hex(input_bytes));
    EXPECT_EQ(source.find("bytes")->as_u64(), input_bytes.size());
    EXPECT_EQ(record->find("output")->find("sha256")->as_string(), file_sha256(scratch.dir() / out));
    auto converted = json::parse_json(file_bytes(scratch.dir() / out));
    ASSERT_TRUE(converted);
    checked.push_back(std::move(*converted));
    checked.push_back(std::move(*record));
  }

  // sha256sum and cmp, outside the program.
  const std::string sum = scratch.dir().string() + "/sum.txt";
  const std::string command = "cd '" + scratch.dir().string() + "' && sha256sum in/0.json > '" + sum +
                              "' && cmp -s in/0.json conv/0.json.original";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto record0 = json::parse_json(file_bytes(scratch.dir() / "conv/0.json.migration.json"));
  EXPECT_EQ(file_bytes(sum).substr(0, 64), record0->find("source")->find("sha256")->as_string());

  const fs::path python = "/usr/bin/python3";
  if (!fs::exists(python)) GTEST_SKIP() << "python3 is not installed";
  auto catalog = json::parse_json(file_bytes(std::string(KELBRIN_BINARY_DIR) + "/src/schema/schema_catalog.json"));
  ASSERT_TRUE(catalog);
  json::Array cases;
  for (json::Value& document : checked) {
    cases.push_back(json::make_object({{"kind", "catalog"}, {"document", std::move(document)}}));
  }
  const std::size_t count = cases.size();
  scratch.write("cases.json",
                json::to_compact_string(json::make_object(
                    {{"schemas", json::make_object({{"catalog", *catalog}})}, {"cases", json::Value(std::move(cases))}})));
  const std::string oracle = python.string() + " " + KELBRIN_SOURCE_DIR + "/tests/schema/differential_oracle.py " +
                             (scratch.dir() / "cases.json").string() + " " + (scratch.dir() / "verdicts.json").string();
  ASSERT_EQ(std::system(oracle.c_str()), 0) << oracle;
  const std::string verdicts = scratch.read("verdicts.json");
  if (verdicts == "\"skip\"") GTEST_SKIP() << "python3-jsonschema is not installed";
  auto parsed = json::parse_json(verdicts);
  ASSERT_TRUE(parsed && parsed->is_array());
  ASSERT_EQ(parsed->as_array().size(), count);
  for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(parsed->as_array()[i].as_bool()) << "document " << i;
}

TEST(AssetsMigrate, ConvertedAnchorResolvesOnTheFixture) {
  Scratch scratch;
  scratch.write("anchor.json", with_hashes(conversions[0].document));
  json::Value answer = run_json(
      scratch, {"assets", "migrate", "--input", "anchor.json", "--kind", "locator", "--out", "locator.json", "--json"});
  ASSERT_EQ(error_code_of(answer), "none") << error_message_of(answer);
  json::Value resolution =
      run_json(scratch, {"analyze", "resolve", "--exe", pe_fixture("versioned_program_a.exe"), "--build", "demo@1",
                         "--method", "locator.json", "--json"});
  ASSERT_EQ(error_code_of(resolution), "none") << error_message_of(resolution);
  EXPECT_TRUE(resolution.find("complete")->as_bool());
  EXPECT_EQ(resolution.find("value")->find("rva")->as_u64(), 0x1008u);
  EXPECT_EQ(resolution.find("value")->find("value")->as_string(), "0x2000");
}

// The bundled example's fixture written in its historical form (a wrapper,
// one module, memory as an address map) converts to a fixture that answers
// `query` exactly as the example does.
TEST(AssetsMigrate, ConvertedFixtureAnswersQueryLikeTheExample) {
  Scratch scratch;
  scratch.write("old-fixture.json", R"({"schema":"kelbrin.memory-fixture.v1","note":"historical","fixture":{
      "identity":{"pid":4242,"instance":"4242:example","alive":true},
      "module":{"name":"Wow.exe","base":"0x140000000","size":8192},
      "memory":{"0x140001000":"0000002000000000",
                "0x20000000":"00000000000000000000000000000000e20400003c0000000070be44008a89c500008641000000000010002000000000",
                "0x20001000":"546872616c6c00000000000000000000"}}})");
  json::Value converted = run_json(scratch, {"assets", "migrate", "--input", "old-fixture.json", "--kind", "fixture",
                                             "--out", "fixture.json", "--json"});
  ASSERT_EQ(error_code_of(converted), "none") << error_message_of(converted);
  const std::string profile = std::string(KELBRIN_SOURCE_DIR) + "/examples/player-profile.json";
  json::Value example = run_json(scratch, {"query", "--profile", profile, "--fixture",
                                           std::string(KELBRIN_SOURCE_DIR) + "/examples/player-fixture.json", "--json"});
  json::Value answer = run_json(scratch, {"query", "--profile", profile, "--fixture", "fixture.json", "--json"});
  ASSERT_EQ(error_code_of(answer), "none") << error_message_of(answer);
  EXPECT_EQ(*answer.find("fields"), *example.find("fields"));
}

TEST(AssetsMigrate, PassThroughRerendersTheCurrentDocument) {
  Scratch scratch;
  scratch.write("current.json", with_hashes(conversions[5].document));
  json::Value answer = run_json(
      scratch, {"assets", "migrate", "--input", "current.json", "--kind", "locator", "--out", "out.json", "--json"});
  ASSERT_EQ(error_code_of(answer), "none") << error_message_of(answer);
  EXPECT_TRUE(answer.find("converted")->as_bool());
  auto input = json::parse_json(with_hashes(conversions[5].document));
  EXPECT_EQ(scratch.read("out.json"), json::to_pretty_string(*input) + "\n");
  auto record = json::parse_json(scratch.read("out.json.migration.json"));
  EXPECT_EQ(record->find("sourceSchema")->as_string(), "kelbrin.locator.v2");
  EXPECT_EQ(record->find("targetSchema")->as_string(), "kelbrin.locator.v2");
}

TEST(AssetsMigrate, RefusalsComeInTheirOrder) {
  Scratch scratch;
  const std::string anchor = with_hashes(conversions[0].document);
  scratch.write("a.json", anchor);
  scratch.write("lines.jsonl", "{\"a\":1}\n{\"b\":2}\n");
  scratch.write("plain.json", "{\"name\":\"x\"}");
  scratch.write("bad-utf8.json", std::string("{\"a\":\"\xC3\x28\"}"));
  scratch.write("cut-utf8.json", std::string("{\"a\":\"\xE2\x82"));
  scratch.write("a.json.original", anchor);
  fs::create_directories(scratch.dir() / "my-home" / "v2");
  fs::create_symlink("a.json", scratch.dir() / "link.json");
  struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* code;
    const char* message;  // empty: not compared
  };
  const Refusal refusals[] = {
      {"no input", {"--kind", "locator", "--out", "x.json"}, "ARGUMENT_REQUIRED", "--input is required"},
      {"missing input", {"--input", "nope.json", "--kind", "locator", "--out", "x.json"}, "IO_ERROR", ""},
      {"no out", {"--input", "a.json", "--kind", "locator"}, "ARGUMENT_REQUIRED", "--out is required"},
      {"out is the input through a link", {"--input", "a.json", "--kind", "locator", "--out", "link.json"},
       "MIGRATION_SOURCE_PROTECTED", "conversion must write a separate file"},
      {"out is the input before the kind", {"--input", "a.json", "--out", "a.json"},
       "MIGRATION_SOURCE_PROTECTED", "conversion must write a separate file"},
      {"no kind", {"--input", "a.json", "--out", "x.json"}, "ARGUMENT_REQUIRED", "--kind is required"},
      {"invalid utf-8", {"--input", "bad-utf8.json", "--kind", "locator", "--out", "x.json"}, "JSON_INVALID",
       "invalid utf-8 sequence of 1 bytes from index 6"},
      {"cut utf-8", {"--input", "cut-utf8.json", "--kind", "locator", "--out", "x.json"}, "JSON_INVALID",
       "incomplete utf-8 byte sequence from index 6"},
      {"several documents", {"--input", "lines.jsonl", "--kind", "locator", "--out", "x.json"}, "JSON_INVALID",
       "trailing characters at line 2 column 1"},
      {"a line log of no historical schema", {"--input", "lines.jsonl", "--kind", "profile-recording", "--out", "x.json"},
       "LEGACY_RECORDING_SCHEMA", "unsupported legacy schema "},
      {"a script log without its script", {"--input", "lines.jsonl", "--kind", "script-recording", "--out", "x.json"},
       "ARGUMENT_REQUIRED", "--script is required"},
      {"unknown kind", {"--input", "plain.json", "--kind", "Locator", "--out", "x.json"},
       "ASSET_MIGRATION_UNSUPPORTED", "no historical converter registered for Locator"},
      {"input is the preserved original", {"--input", "a.json.original", "--kind", "locator", "--out", "a.json",
                                           "--overwrite"},
       "MIGRATION_SOURCE_PROTECTED",
       "output, preserved original and migration record must be separate from the source"},
      {"out without a file name", {"--input", "a.json", "--kind", "locator", "--out", "conv/.."}, "OUTPUT_INVALID",
       "output needs a UTF-8 filename"},
      {"out in a store", {"--input", "a.json", "--kind", "locator", "--out", "my-home/v2/x.json", "--home", "my-home"},
       "OUTPUT_SOURCE_PROTECTED", ""},
      {"out in a home", {"--input", "a.json", "--kind", "locator", "--out", "my-home/x.json", "--home", "my-home"},
       "OUTPUT_SOURCE_PROTECTED", ""},
      {"out in the default home", {"--input", "a.json", "--kind", "locator", "--out", "home/.kelbrin/x.json"},
       "OUTPUT_SOURCE_PROTECTED", ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Args args = {"assets", "migrate"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back("--json");
    json::Value answer = run_json(scratch, args);
    EXPECT_EQ(error_code_of(answer), r.code) << error_message_of(answer);
    if (*r.message != '\0') {
      EXPECT_EQ(error_message_of(answer), r.message);
    }
  }
  // Nothing was written by any refusal.
  EXPECT_FALSE(fs::exists(scratch.dir() / "x.json"));
  EXPECT_FALSE(fs::exists(scratch.dir() / "my-home" / "v2" / "x.json"));
  EXPECT_FALSE(fs::exists(scratch.dir() / "my-home" / "x.json"));

  json::Value unsupported = run_json(scratch, {"assets", "migrate", "--input", "plain.json", "--kind", "nothing",
                                               "--out", "x.json", "--json"});
  const json::Value& details = *unsupported.find("error")->find("details");
  EXPECT_EQ(details.find("sourceSchema")->as_string(), "unversioned");
  EXPECT_EQ(details.find("supported")->as_array().size(), 11u);
}

TEST(AssetsMigrate, ExistingFilesNeedOverwrite) {
  Scratch scratch;
  scratch.write("a.json", with_hashes(conversions[2].document));
  const Args migrate = {"assets", "migrate", "--input", "a.json", "--kind", "locator", "--out", "x.json", "--json"};
  ASSERT_EQ(error_code_of(run_json(scratch, migrate)), "none");
  json::Value again = run_json(scratch, migrate);
  EXPECT_EQ(error_code_of(again), "OUTPUT_EXISTS");
  EXPECT_EQ(error_message_of(again), "x.json");
  // Only the record is left: the run stops on the first file that exists.
  fs::remove(scratch.dir() / "x.json");
  fs::remove(scratch.dir() / "x.json.original");
  EXPECT_EQ(error_message_of(run_json(scratch, migrate)), "x.json.migration.json");
  EXPECT_FALSE(fs::exists(scratch.dir() / "x.json"));

  scratch.write("x.json", "old");
  json::Value replaced = run_json(scratch, with(migrate, {"--overwrite"}));
  ASSERT_EQ(error_code_of(replaced), "none") << error_message_of(replaced);
  EXPECT_NE(scratch.read("x.json"), "old");
  EXPECT_EQ(scratch.read("x.json.original"), scratch.read("a.json"));
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.dir())) {
    EXPECT_EQ(entry.path().string().find(".kelbrin-tmp"), std::string::npos) << entry.path();
  }
}

TEST(AssetsMigrate, InputBoundIs128MiB) {
  Scratch scratch;
  const std::uint64_t limit = 134217728;
  for (std::uint64_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    const fs::path big = scratch.dir() / "big.json";
    {
      std::ofstream(big, std::ios::binary | std::ios::trunc) << ' ';
    }
    fs::resize_file(big, size);  // sparse: NUL bytes
    json::Value answer = run_json(
        scratch, {"assets", "migrate", "--input", "big.json", "--kind", "locator", "--out", "x.json", "--json"});
    if (size == limit) {
      // Read whole: the NUL after the blank is no JSON value.
      EXPECT_EQ(error_code_of(answer), "JSON_INVALID");
    } else {
      EXPECT_EQ(error_code_of(answer), "INPUT_LIMIT");
      EXPECT_EQ(error_message_of(answer), "migration input exceeds 128 MiB");
    }
  }
}

}  // namespace
}  // namespace kelbrin::e2e
