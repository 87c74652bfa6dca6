// `memory structured` end to end: a plan over a struct, a keyed table, a
// pointer array and a tagged linked list captured from a memory snapshot
// file, the answer checked by `validate` and by python3-jsonschema against
// the assembled catalog, and the command's refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/hex.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"
#include "structured_e2e_support.h"

namespace kelbrin::e2e {
namespace {

// Captures four kinds of storage from one synthetic snapshot and checks the resulting document,
// then checks how the command refuses bad arguments. The plan text fixes addresses and strides
// that fixture_snapshot fills with bytes, so the two have to change together. Both tests write
// these into their own scratch directory and run the command there. The first follows the answer
// through field checks, validate and the external schema check; the second goes through failing
// argument sets and ends with a run that prints its answer.
const char* const memory_plan_text = R"({"schema":"kelbrin.structured-snapshot-plan.v2","scope":"Synthetic test bytes",
  "basis":"declared","provenance":{"kind":"synthetic","description":"test"},
  "types":{"Entry":{"kind":"struct","size":32,"fields":{"guid":{"offset":0,"layout":{"type":"guid"}},
      "health":{"offset":16,"layout":{"type":"u32"}},"alive":{"offset":20,"layout":{"type":"u8"}}}}},
  "objects":{"player":{"address":{"kind":"absolute","address":"0x10000"},
      "layout":{"kind":"struct","fields":{"guid":{"offset":0,"layout":{"type":"u64"}},"health":{"offset":8,"layout":{"type":"u32"}}}}}},
  "collections":{
    "entries":{"address":{"kind":"absolute","address":"0x10110"},"item":{"ref":"Entry"},"storage":{"kind":"inline","stride":"0x20"},
      "count":{"kind":"field","address":{"kind":"absolute","address":"0x10100"},"type":"u32"},"maxItems":8,
      "identity":{"path":"/guid","basis":"declared","semantics":"stable-object","zero":"reject"},"presence":{"path":"/alive","op":"nonzero"}},
    "units":{"address":{"kind":"absolute","address":"0x10200"},"item":{"type":"u32"},
      "storage":{"kind":"pointers","stride":8,"pointerOffset":0,"nulls":"empty"},"count":{"kind":"fixed","value":3},"maxItems":3},
    "mobs":{"address":{"kind":"pointer","address":"0x10400"},"item":{"type":"u32"},
      "storage":{"kind":"linked","nextOffset":0,"itemOffset":8,"stopMask":"0x8000000000000000","clearMask":"0x1"},"maxItems":16}}})";

// The runs are listed by ascending address, as snapshot_document needs to fill the gaps between
// them. In entries, the second item has alive 0, which fails the plan's presence test. In units,
// the slots hold 0x10300, null and 0x10304, leading to the values 7 and 8 with an empty slot
// between. In mobs, the head 0x10411 loses its low tag bit and leads to 0x10410, whose link
// 0x10421 leads to 0x10420, where the stop bit ends the list; the values 1 and 2 lie 8 bytes into
// their nodes.
std::string fixture_snapshot() {
  return snapshot_document(0x10000, 0x11000, {
      {0x10000, le(0x1122334455667788, 8) + le(250, 4)},
      {0x10100, le(2, 4) + std::string(12, '\0') + entry(1, 100, 1) + entry(2, 0, 0)},
      {0x10200, le(0x10300, 8) + le(0, 8) + le(0x10304, 8)},
      {0x10300, le(7, 4) + le(8, 4)},
      {0x10400, le(0x10411, 8) + std::string(8, '\0') + le(0x10421, 8) + le(1, 4) + std::string(4, '\0') +
                    le(0x8000000000000000, 8) + le(2, 4)},
  });
}

TEST(StructuredMemory, CapturesValidatesAndMatchesTheCatalog) {
  Scratch scratch;
  scratch.write("plan.json", memory_plan_text);
  scratch.write("snapshot.json", fixture_snapshot());
  RunResult r = scratch.run({"memory", "structured", "--plan", "plan.json", "--snapshot", "snapshot.json",
                             "--out", "structured.json", "--json"});
  // Fatal, because the checks below read structured.json, which a failed run may not have written.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto document = json::parse_json(scratch.read("structured.json"));
  ASSERT_TRUE(document);
  EXPECT_EQ(member(*document, {"schema"})->as_string(), "kelbrin.structured-snapshot.v2");
  // Counts are decimal strings in the document. This one is 2 although the second entry is not
  // alive, so presence does not lower it.
  EXPECT_EQ(member(*document, {"collections", "entries", "count"})->as_string(), "2");
  // The null pointer in the middle slot is reported as empty because the plan sets nulls to empty.
  EXPECT_EQ(member(*document, {"collections", "units", "emptySlots"})->as_array().size(), 1u);
  // The walk met the stop bit after two nodes, well below the plan's maxItems of 16.
  EXPECT_EQ(member(*document, {"collections", "mobs", "countStatus"})->as_string(), "terminated");
  EXPECT_EQ(member(*document, {"collections", "mobs", "count"})->as_string(), "2");
  EXPECT_EQ(member(*document, {"objects", "player", "complete"})->as_bool(), true);

  RunResult valid = scratch.run({"validate", "--input", "structured.json", "--json"});
  EXPECT_EQ(valid.status, 0) << valid.out;
  RunResult plan_valid = scratch.run({"validate", "--input", "plan.json", "--json"});
  EXPECT_EQ(plan_valid.status, 0) << plan_valid.out;

  // The plan and the answer against the assembled catalog, by python3-jsonschema.
  const std::filesystem::path python = "/usr/bin/python3";
  // The skip leaves the test at this point; the field checks and both validate runs are already
  // done.
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "python3 is not installed";
  std::stringstream catalog_text;
  catalog_text << std::ifstream(std::string(KELBRIN_BINARY_DIR) + "/src/schema/schema_catalog.json").rdbuf();
  auto catalog = json::parse_json(catalog_text.str());
  ASSERT_TRUE(catalog);
  // Copies the catalog on each call, since the plan and the snapshot need different roots.
  // Replacing oneOf with a $ref holds a document to its own definition, and the $defs stay in the
  // copy for the reference to resolve.
  auto schema_for = [&](const char* definition) {
    json::Value schema = *catalog;
    schema.as_object().erase("oneOf");
    schema.as_object().set("$ref", json::Value(std::string("#/$defs/") + definition));
    return schema;
  };
  auto plan = json::parse_json(memory_plan_text);
  // The order of the cases sets the order of the verdicts: plan first, snapshot second.
  json::Value cases = json::make_object(
      {{"schemas", json::make_object({{"plan", schema_for("ssPlan")}, {"snapshot", schema_for("ssSnapshot")}})},
       {"cases", json::Value(json::Array{json::make_object({{"kind", json::Value("plan")}, {"document", *plan}}),
                                         json::make_object({{"kind", json::Value("snapshot")}, {"document", *document}})})}});
  scratch.write("cases.json", json::to_compact_string(cases));
  const std::string command = python.string() + " " + KELBRIN_SOURCE_DIR + "/tests/schema/differential_oracle.py " +
                              (scratch.dir() / "cases.json").string() + " " + (scratch.dir() / "verdicts.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string verdicts = scratch.read("verdicts.json");
  if (verdicts == "\"skip\"") GTEST_SKIP() << "python3-jsonschema is not installed";
  // Compared as raw text, so the space after the comma counts.
  EXPECT_EQ(verdicts, "[true, true]");
}

TEST(StructuredMemory, RefusalsComeInTheirOrder) {
  Scratch scratch;
  scratch.write("plan.json", memory_plan_text);
  scratch.write("snapshot.json", fixture_snapshot());
  std::string blank_scope = memory_plan_text;
  // The replaced text is 20 characters long. Three spaces keep the plan well-formed JSON with a
  // scope that is present but blank, so a test for an empty string alone would let it through.
  blank_scope.replace(blank_scope.find("Synthetic test bytes"), 20, "   ");
  scratch.write("blank.json", blank_scope);
  struct Case {
    std::vector<std::string> args;
    std::string code;
    std::string message;
  };
  // The cases show the order of the checks. The blank plan comes without --snapshot, yet the plan
  // error must win over the missing argument, which is reported only once the plan is good. Naming
  // the snapshot as output is refused even with --overwrite. The last case passes the plan as a
  // snapshot: it parses as JSON but has no process member.
  const Case cases[] = {
      {{"--snapshot", "snapshot.json"}, "ARGUMENT_REQUIRED", "--plan is required"},
      {{"--plan", "blank.json"}, "STRUCTURED_PLAN_INVALID", "explicit scope and at least one object/collection are required"},
      {{"--plan", "plan.json"}, "ARGUMENT_REQUIRED", "--snapshot is required"},
      {{"--plan", "plan.json", "--snapshot", "snapshot.json", "--out", "snapshot.json", "--overwrite"},
       "STRUCTURED_INPUT_PROTECTED", "output must not overwrite a source snapshot or declaration"},
      {{"--plan", "plan.json", "--snapshot", "plan.json"}, "JSON_INVALID", "missing field `process`"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"memory", "structured"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back("--json");
    RunResult r = scratch.run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    // The code must match exactly, while the message below only has to occur somewhere in the
    // output.
    EXPECT_EQ(error_code_of(r), k.code) << k.message;
    EXPECT_NE(r.out.find(k.message), std::string::npos) << r.out;
  }
  // Without --out the command answers the document on standard output.
  RunResult aliases = scratch.run({"memory", "structured", "--plan", "plan.json", "--snapshot", "snapshot.json", "--json"});
  EXPECT_EQ(aliases.status, 0) << aliases.out;
  EXPECT_NE(aliases.out.find("kelbrin.structured-snapshot.v2"), std::string::npos);
}

}  // namespace
}  // namespace kelbrin::e2e
