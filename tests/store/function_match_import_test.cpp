// Importing function matches: result databases of both layouts, built here
// through the SQLite adapter from small scripts, and IDA exports written by
// hand; every import is opened over the store's read-only database image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "analysis/matches/match_import.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "store/match_database.h"
#include "store/sqlite_db.h"
#include "store_test_support.h"

namespace kelbrin::analysis {
namespace {

using store::testing::TempHome;

const std::string sha_a(64, 'a');
const std::string sha_b(64, 'b');

MatchImport request(std::string tool) {
  MatchImport r;
  r.tool = std::move(tool);
  r.tool_version = "8";
  r.source = {"game", "game@1", sha_a};
  r.target = {"game", "game@2", sha_b};
  r.source_image_base = "0x140000000";
  r.target_image_base = "0x140000000";
  return r;
}

std::string write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

std::string make_database(const std::string& path, std::string_view script) {
  auto db = store::SqlConnection::open(path);
  EXPECT_TRUE(db);
  auto done = db->execute_batch(script);
  EXPECT_TRUE(done) << (done ? "" : done.error().error.message);
  return path;
}

constexpr std::string_view diaphora_tables =
    "CREATE TABLE config(main_db TEXT, version TEXT);"
    "CREATE TABLE results(type TEXT, line INTEGER, address, name TEXT, address2, name2 TEXT,"
    " ratio, bb1 INTEGER, bb2 INTEGER, description);";

constexpr std::string_view bindiff_tables =
    "CREATE TABLE file(id INTEGER PRIMARY KEY, filename TEXT);"
    "CREATE TABLE function(id INTEGER PRIMARY KEY, address1, name1 TEXT, address2, name2 TEXT,"
    " similarity, confidence, flags INTEGER, algorithm);";

constexpr std::string_view bindiff_instruction_tables =
    "CREATE TABLE basicblock(id INTEGER PRIMARY KEY, functionid INTEGER, address1 INTEGER,"
    " address2 INTEGER, algorithm INTEGER);"
    "CREATE TABLE instruction(basicblockid INTEGER, address1 INTEGER, address2 INTEGER);";

Result<FunctionMatches> run(const std::string& path, const MatchImport& r) {
  PlatformInputFiles files;
  return import_function_matches(files, path, r, store::open_match_database);
}

std::string outcome(const Result<FunctionMatches>& r) {
  return r ? "OK" : r.error().code + " " + r.error().message;
}

TEST(FunctionMatchImport, DiaphoraLayout) {
  TempHome home;
  const std::string path =
      make_database(home.path() + "/d.sqlite",
                    std::string(diaphora_tables) +
                        "INSERT INTO results "
                        "VALUES('best',1,'140001000','f','140000000',NULL,1.0,1,1,'same name');"
                        "INSERT INTO results(type,address,address2,ratio,description) "
                        "VALUES(NULL,'0x140002000','140003000','0.5','');"
                        // An INTEGER address is the number it holds, not hexadecimal digits.
                        "INSERT INTO results(type,address,address2,ratio,description) "
                        "VALUES(7,5368713216,5368717312,NULL,NULL);");
  const auto before = std::distance(std::filesystem::directory_iterator(home.path()),
                                    std::filesystem::directory_iterator());
  auto r = run(path, request("diaphora"));
  ASSERT_TRUE(r) << outcome(r);
  ASSERT_EQ(r->matches.size(), 3u);
  EXPECT_EQ(r->matches[0], (FunctionMatch{0x1000, 0, "same name", 1.0, "best", {}}));
  EXPECT_EQ(r->matches[1], (FunctionMatch{0x2000, 0x3000, "diaphora", 0.5, std::nullopt, {}}));
  // The TEXT column stored the 7 as text.
  EXPECT_EQ(r->matches[2], (FunctionMatch{0x1000, 0x2000, "diaphora", std::nullopt, "7", {}}));
  EXPECT_EQ(r->identity_assessment, "caller-attested");
  EXPECT_FALSE(r->truncated);
  EXPECT_TRUE(r->complete);
  EXPECT_TRUE(r->raw_result.is_null());
  EXPECT_EQ(r->provenance, request("diaphora"));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(r->file_sha256, sha256_hex(bytes));
  // Nothing appears beside the artifact: no journal, -wal or -shm file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()),
                          std::filesystem::directory_iterator()),
            before);
  auto loaded = load_function_matches(function_matches_to_value(*r));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, *r);
}

TEST(FunctionMatchImport, RowBoundTakesMaxRowsAndMarksTheRest) {
  TempHome home;
  const std::string path = make_database(
      home.path() + "/d.sqlite",
      std::string(diaphora_tables) +
          "INSERT INTO results(address,address2,ratio) VALUES('140001000','140001000',1),"
          "('140002000','140002000',1),('140003000','140003000',1);");
  for (std::uint64_t rows : {3u, 2u}) {
    MatchImport req = request("diaphora");
    req.max_rows = rows;
    auto r = run(path, req);
    ASSERT_TRUE(r) << outcome(r);
    EXPECT_EQ(r->matches.size(), rows);
    EXPECT_EQ(r->truncated, rows == 2);
    EXPECT_EQ(r->complete, rows == 3);
  }
}

TEST(FunctionMatchImport, BindiffLayoutWithInstructions) {
  TempHome home;
  const std::string tables = std::string(bindiff_tables);
  const std::string functions =
      "INSERT INTO function VALUES(1,5368713216,'a',5368717312,'a',0.9,0.8,0,1);"
      // The same pair again: instruction rows attach only to the first.
      "INSERT INTO function VALUES(2,5368713216,'a',5368717312,'a',NULL,1,0,'name hash');"
      "INSERT INTO function VALUES(3,5368721408,'b',5368725504,'b',1e999,0,0,NULL);";
  const std::string with_instructions =
      tables + functions + std::string(bindiff_instruction_tables) +
      "INSERT INTO basicblock VALUES(10,1,0,0,0),(11,2,0,0,0);"
      "INSERT INTO instruction VALUES(10,5368713220,5368717316),(11,5368713224,5368717320);";
  const std::string path = make_database(home.path() + "/b.sqlite", with_instructions);
  auto r = run(path, request("bindiff"));
  ASSERT_TRUE(r) << outcome(r);
  ASSERT_EQ(r->matches.size(), 3u);
  EXPECT_EQ(r->matches[0].algorithm, "bindiff:1");
  EXPECT_EQ(r->matches[0].score, 0.9);
  EXPECT_EQ(r->matches[0].instructions,
            (std::vector<InstructionMatch>{{0x1004, 0x2004}, {0x1008, 0x2008}}));
  EXPECT_EQ(r->matches[1].algorithm, "bindiff:name hash");
  EXPECT_TRUE(r->matches[1].instructions.empty());
  EXPECT_EQ(r->matches[2].algorithm, "bindiff:unknown");
  EXPECT_FALSE(r->matches[2].score);  // an infinite similarity reads as none
  EXPECT_FALSE(r->truncated);

  // Three function rows fit; the two instruction rows do not fit in one.
  MatchImport three = request("bindiff");
  three.max_rows = 3;
  auto cut = run(path, three);
  ASSERT_TRUE(cut) << outcome(cut);
  EXPECT_FALSE(cut->truncated);
  three.max_rows = 1;
  cut = run(path, three);
  ASSERT_TRUE(cut) << outcome(cut);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->matches.size(), 1u);
  EXPECT_EQ(cut->matches[0].instructions.size(), 1u);

  // Without the instruction tables the functions stand alone.
  auto plain =
      run(make_database(home.path() + "/p.sqlite", tables + functions), request("bindiff"));
  ASSERT_TRUE(plain) << outcome(plain);
  EXPECT_EQ(plain->matches.size(), 3u);
  EXPECT_TRUE(plain->matches[0].instructions.empty());
}

TEST(FunctionMatchImport, DatabaseFaults) {
  TempHome home;
  const std::string diaphora(diaphora_tables);
  const std::string bindiff(bindiff_tables);
  const std::string row = "INSERT INTO results(address,address2,ratio) VALUES";
  struct Case {
    const char* what;
    const char* tool;
    std::string script;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no config table", "diaphora",
       "CREATE TABLE results(type,address,address2,ratio,description);",
       "MATCH_FORMAT_INVALID no such table: config"},
      {"no file table", "bindiff",
       "CREATE TABLE function(address1,address2,similarity,confidence,algorithm);",
       "MATCH_FORMAT_INVALID no such table: file"},
      {"results is a view", "diaphora",
       "CREATE TABLE config(x); CREATE TABLE r(type,address,address2,ratio,description);"
       "CREATE VIEW results AS SELECT * FROM r;",
       "MATCH_FORMAT_INVALID ordinary tool table required"},
      // Written into the schema by hand: the table is refused by its
      // definition, whether or not this SQLite build has the module.
      {"results is a virtual table", "diaphora",
       "CREATE TABLE config(x); PRAGMA writable_schema=ON;"
       "INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) VALUES('table','results','results',0,"
       "'create virtual table results using fts4(type,address,address2,ratio,description)');",
       "MATCH_FORMAT_INVALID ordinary tool table required"},
      {"bad UTF-8", "diaphora",
       diaphora + row + "('140001000','140001000',1);UPDATE results SET type=CAST(X'FF' AS TEXT);",
       "MATCH_FORMAT_INVALID non UTF8 text"},
      {"blob", "diaphora", diaphora + row + "(X'00','140001000',1);",
       "MATCH_FORMAT_INVALID unexpected blob"},
      {"ratio above 1", "diaphora", diaphora + row + "('140001000','140001000',1.5);",
       "MATCH_SCORE_INVALID score outside [0,1]"},
      {"ratio not a number", "diaphora", diaphora + row + "('140001000','140001000','half');",
       "MATCH_SCORE_INVALID invalid score"},
      {"confidence 2", "bindiff",
       bindiff + "INSERT INTO function VALUES(1,5368713216,'',5368713216,'',1,2,0,1);",
       "MATCH_SCORE_INVALID score outside [0,1]"},
      // Read as hexadecimal, the text 1000 lies below the base.
      {"address below base", "diaphora", diaphora + row + "('1000','140001000',1);",
       "MATCH_ADDRESS_INVALID address before declared image base"},
      // A generated column would evaluate the file's own expression per row.
      {"virtual generated column", "diaphora",
       "CREATE TABLE config(x); CREATE TABLE results(type,address,address2,ratio,"
       "description AS (printf('%.*c', 100, 'x')) VIRTUAL);" + row + "('140001000','140001000',1);",
       "MATCH_FORMAT_INVALID ordinary tool table required"},
      {"stored generated column", "bindiff",
       "CREATE TABLE file(id, name AS (upper(id)) STORED);"
       "CREATE TABLE function(address1,address2,similarity,confidence,algorithm);",
       "MATCH_FORMAT_INVALID ordinary tool table required"},
      {"value over the length bound", "diaphora",
       diaphora + row + "('140001000','140001000',1);"
       "UPDATE results SET description=replace(hex(zeroblob(600000)),'0','x');",
       "MATCH_IMPORT_LIMIT database value exceeds the length bound"},
      {"cell over the bytes kept per cell", "diaphora",
       diaphora + row + "('140001000','140001000',1);"
       "UPDATE results SET description=replace(hex(zeroblob(2049)),'0','x');",
       "MATCH_IMPORT_LIMIT database cell exceeds the bytes kept per cell"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = make_database(home.path() + "/" + std::to_string(n++), c.script);
    EXPECT_EQ(outcome(run(path, request(c.tool))), c.expected) << c.what;
  }
  EXPECT_EQ(outcome(run(write_file(home.path() + "/x", "SQLite format 3"), request("bindiff"))),
            "MATCH_FORMAT_INVALID actual SQLite database required");
  // A well-formed header over garbage fails in the library, with its text.
  std::string fake("SQLite format 3\0", 16);
  fake += std::string(100, 'x');
  auto garbage = run(write_file(home.path() + "/g", fake), request("bindiff"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().code, "MATCH_FORMAT_INVALID");
  // The bases are read before anything else, even for an empty database.
  MatchImport bad_base = request("diaphora");
  bad_base.target_image_base = "base";
  EXPECT_EQ(run(make_database(home.path() + "/e", diaphora), bad_base).error().code,
            "INTEGER_INVALID");
}

// The bounds of the bytes kept and the work done, lowered so that small
// files reach them.
TEST(FunctionMatchImport, QueryBounds) {
  TempHome home;
  std::string script(diaphora_tables);
  script += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
            "INSERT INTO results(address,address2,ratio,description) "
            "SELECT '140001000','140001000',1,'same name' FROM n;";
  const std::string path = make_database(home.path() + "/d.sqlite", script);
  auto with = [&](MatchDatabaseBounds bounds) {
    PlatformInputFiles files;
    return outcome(import_function_matches(
        files, path, request("diaphora"),
        [&](std::string_view bytes) { return store::open_bounded_match_database(bytes, bounds); }));
  };
  EXPECT_EQ(with({}), "OK");
  MatchDatabaseBounds bytes;
  bytes.max_query_bytes = 2000 * 27 - 1;  // two addresses and a description per row, less one byte
  EXPECT_EQ(with(bytes), "MATCH_IMPORT_LIMIT database rows exceed the bytes kept per query");
  bytes.max_query_bytes += 1;
  EXPECT_EQ(with(bytes), "OK");
  MatchDatabaseBounds steps;
  steps.max_query_steps = 1000;
  EXPECT_EQ(with(steps), "MATCH_IMPORT_LIMIT database query exceeds its work bound");
  MatchDatabaseBounds value;
  value.max_value_bytes = 8;  // "same name" is 9 bytes
  EXPECT_EQ(with(value), "MATCH_IMPORT_LIMIT database value exceeds the length bound");
  // Bounds are only lowered: a request above the defaults keeps them.
  MatchDatabaseBounds raised;
  raised.max_cell_bytes = max_match_cell_bytes * 2;
  const std::string long_text = make_database(
      home.path() + "/long.sqlite",
      std::string(diaphora_tables) + "INSERT INTO results(address,address2,ratio,description) "
      "VALUES('140001000','140001000',1,replace(hex(zeroblob(2049)),'0','x'));");
  PlatformInputFiles files;
  EXPECT_EQ(outcome(import_function_matches(
                files, long_text, request("diaphora"),
                [&](std::string_view b) { return store::open_bounded_match_database(b, raised); })),
            "MATCH_IMPORT_LIMIT database cell exceeds the bytes kept per cell");
}

// Views written straight into the schema table: the library parses them
// all on the first statement, at a cost growing faster than their count.
std::string views_script(int views) {
  return "PRAGMA writable_schema=ON; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
         "FROM n WHERE i<" +
         std::to_string(views) +
         ") INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) "
         "SELECT 'view','v'||i,'v'||i,0,'CREATE VIEW v'||i||' AS SELECT 1' FROM n;";
}

// The schema is bounded before any statement is prepared: its objects and
// definition bytes counted from the pages, the work of loading it.
TEST(FunctionMatchImport, SchemaBounds) {
  TempHome home;
  // 100,000 one-line views (6 MB) are refused by their count alone.
  const std::string views = make_database(home.path() + "/views.sqlite",
                                          std::string(diaphora_tables) + views_script(100'000));
  EXPECT_EQ(outcome(run(views, request("diaphora"))),
            "MATCH_IMPORT_LIMIT database schema exceeds its object bound");

  auto with = [&](const std::string& path, MatchDatabaseBounds bounds) {
    PlatformInputFiles files;
    return outcome(import_function_matches(
        files, path, request("diaphora"),
        [&](std::string_view bytes) { return store::open_bounded_match_database(bytes, bounds); }));
  };
  // Two tables and ten views: twelve objects.
  const std::string small =
      make_database(home.path() + "/small.sqlite", std::string(diaphora_tables) + views_script(10));
  MatchDatabaseBounds objects;
  objects.max_schema_objects = 12;
  EXPECT_EQ(with(small, objects), "OK");
  objects.max_schema_objects = 11;
  EXPECT_EQ(with(small, objects), "MATCH_IMPORT_LIMIT database schema exceeds its object bound");
  MatchDatabaseBounds bytes;
  bytes.max_schema_bytes = 400;  // the two table definitions alone take more
  EXPECT_EQ(with(small, bytes),
            "MATCH_IMPORT_LIMIT database schema exceeds its definition bytes bound");

  // The planner's statistics are read with the schema, row by row.
  const std::string statistics = make_database(
      home.path() + "/stat.sqlite",
      std::string(diaphora_tables) +
          "CREATE INDEX a ON results(address); ANALYZE; WITH RECURSIVE n(i) AS (SELECT 1 UNION "
          "ALL SELECT i+1 FROM n WHERE i<20000) INSERT INTO sqlite_stat1 SELECT 'results','a',"
          "'1 1' FROM n;");
  EXPECT_EQ(with(statistics, {}), "OK");
  MatchDatabaseBounds load;
  load.max_schema_load_steps = 20'000;
  EXPECT_EQ(with(statistics, load),
            "MATCH_IMPORT_LIMIT database schema load exceeds its work bound");

  // A schema page the library never writes is refused before it is parsed.
  std::ifstream in(small, std::ios::binary);
  std::string damaged((std::istreambuf_iterator<char>(in)), {});
  damaged[100] = 10;  // page 1 an index page
  EXPECT_EQ(outcome(run(write_file(home.path() + "/damaged", damaged), request("diaphora"))),
            "MATCH_FORMAT_INVALID database schema table is malformed");
}

TEST(FunctionMatchImport, RequestRules) {
  TempHome home;
  const std::string path = make_database(home.path() + "/d.sqlite", std::string(diaphora_tables));
  struct Case {
    const char* what;
    std::function<void(MatchImport&)> edit;
    const char* code;
  };
  const Case cases[] = {
      {"maxRows 1", [](MatchImport& r) { r.max_rows = 1; }, "OK"},
      {"maxRows 100000", [](MatchImport& r) { r.max_rows = 100000; }, "OK"},
      {"maxRows 0", [](MatchImport& r) { r.max_rows = 0; }, "MATCH_IMPORT_INVALID"},
      {"maxRows 100001", [](MatchImport& r) { r.max_rows = 100001; }, "MATCH_IMPORT_INVALID"},
      {"tool in capitals", [](MatchImport& r) { r.tool = "DIAPHORA"; }, "MATCH_IMPORT_INVALID"},
      {"blank version", [](MatchImport& r) { r.tool_version = " \t"; }, "MATCH_IMPORT_INVALID"},
      {"short source hash", [](MatchImport& r) { r.source.executableSha256 = "ab"; },
       "BUILD_IDENTITY_INVALID"},
      {"blank target product", [](MatchImport& r) { r.target.product = " "; },
       "BUILD_IDENTITY_INVALID"},
      {"module with a bad hash",
       [](MatchImport& r) {
         r.source_module = ModuleIdentity{"a.dll", "x"};
       },
       "SCHEMA_VALIDATION_FAILED"},
  };
  for (const Case& c : cases) {
    MatchImport r = request("diaphora");
    c.edit(r);
    auto got = run(path, r);
    EXPECT_EQ(got ? "OK" : got.error().code, c.code) << c.what;
  }
  EXPECT_EQ(run(home.path() + "/missing", request("diaphora")).error().code, "IO_ERROR");
}

// Serves files from memory; can change a file after it has been read once.
class MemoryFiles final : public InputFileSystem {
 public:
  std::map<std::string, std::string> files;
  std::string after_first_read;
  int reads = 0;
  Result<std::filesystem::path> canonical_path(const std::filesystem::path& p) override {
    return p;
  }
  Result<FileStamp> stamp(const std::filesystem::path& p) override {
    return FileStamp{files.at(p.string()).size(), 0, 0, 0};
  }
  bool is_regular_file(const std::filesystem::path&) override { return true; }
  Result<Bytes> read_prefix(const std::filesystem::path& p, std::uint64_t max) override {
    std::string& content = files.at(p.string());
    Bytes out(content.begin(), content.begin() + std::min<std::uint64_t>(max, content.size()));
    if (reads++ == 0 && !after_first_read.empty()) content = after_first_read;
    return out;
  }
};

TEST(FunctionMatchImport, ArtifactBoundAndChange) {
  const std::string export_text =
      R"({"schema": "kelbrin.ida-function-matches.v1", "source": {"buildKey": "game@1",
      "executableSha256": ")" +
      sha_a + R"("}, "target": {"buildKey": "game@2",
      "executableSha256": ")" +
      sha_b + R"("}, "matches": []})";
  MemoryFiles files;
  files.files["at"] = std::string(max_match_artifact_bytes, ' ');
  files.files["over"] = std::string(max_match_artifact_bytes + 1, ' ');
  files.files["changed"] = export_text;
  files.after_first_read = export_text + " ";
  auto none = [](std::string_view) -> Result<std::unique_ptr<MatchDatabase>> {
    return fail("UNUSED", "no database");
  };
  auto at = import_function_matches(files, "at", request("diaphora"), none);
  EXPECT_EQ(outcome(at), "MATCH_FORMAT_INVALID actual SQLite database required");
  auto over = import_function_matches(files, "over", request("diaphora"), none);
  EXPECT_EQ(outcome(over), "MATCH_IMPORT_LIMIT artifact exceeds 64 MiB");
  files.reads = 0;
  auto changed = import_function_matches(files, "changed", request("ida"), none);
  EXPECT_EQ(outcome(changed), "MATCH_INPUT_CHANGED artifact changed during import");
}

std::string ida_export(const std::string& extra_members, const std::string& matches) {
  return R"({"schema": "kelbrin.ida-function-matches.v1",
    "source": {"buildKey": "game@1", "executableSha256": ")" +
         sha_a + R"("},
    "target": {"product": "game", "buildKey": "game@2", "executableSha256": ")" +
         sha_b + R"("},
    )" + extra_members +
         R"("matches": )" + matches + "}";
}

TEST(FunctionMatchImport, IdaExport) {
  TempHome home;
  const std::string module = R"({"name": "Game.exe", "sha256": ")" + sha_a + R"("})";
  const std::string text = ida_export(
      R"("sourceModule": )" + module + R"(, "truncated": true, "tool": "kept", )",
      R"([{"algorithm": " name ", "sourceAddress": "0x140001000", "targetAddress": 5368717312,
          "score": "0.75", "instructions": [{"sourceAddress": "5368713220",
          "targetAddress": "0x140002004"}]},
         {"algorithm": "bytes", "sourceAddress": 5368721408, "targetAddress": 5368721408,
          "instructions": "none"}])");
  MatchImport req = request("ida");
  req.source_module = ModuleIdentity{"Game.exe", sha_a};
  auto r = run(write_file(home.path() + "/e.json", text), req);
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(r->identity_assessment, "export-declared");
  ASSERT_EQ(r->matches.size(), 2u);
  EXPECT_EQ(r->matches[0],
            (FunctionMatch{0x1000, 0x2000, " name ", 0.75, std::nullopt, {{0x1004, 0x2004}}}));
  EXPECT_EQ(r->matches[1],
            (FunctionMatch{0x3000, 0x3000, "bytes", std::nullopt, std::nullopt, {}}));
  EXPECT_TRUE(r->truncated);  // the exporter said so
  EXPECT_EQ(r->raw_result, *json::parse_json(text));
  auto loaded = load_function_matches(function_matches_to_value(*r));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, *r);
}

TEST(FunctionMatchImport, IdaExportFaultsAndBounds) {
  TempHome home;
  const std::string one =
      R"({"algorithm": "a", "sourceAddress": 5368713216, "targetAddress": 5368713216})";
  std::string pairs = "[";
  for (std::size_t i = 0; i <= max_export_instruction_pairs; ++i) {
    pairs +=
        std::string(i ? "," : "") + R"({"sourceAddress": 5368713216, "targetAddress": 5368713216})";
  }
  pairs += "]";
  const std::string bad_identity =
      R"({"schema": "kelbrin.ida-function-matches.v1", "source": {"buildKey": "game@1"},
      "target": {"buildKey": "game@2", "executableSha256": ")" +
      sha_b + R"("}, "matches": []})";
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t max_rows;
    std::string expected;  // outcome, or "OK <matches> <truncated>"
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", 5, "JSON_INVALID"},
      {"other schema", R"({"schema": "kelbrin.function-matches.v2"})", 5,
       "MATCH_FORMAT_INVALID expected IDA function match export"},
      {"no executable hash", bad_identity, 5, "BUILD_IDENTITY_INVALID"},
      {"identity without buildKey",
       R"({"schema": "kelbrin.ida-function-matches.v1", "source": {}, "matches": []})", 5,
       "MATCH_IDENTITY_INVALID buildKey required"},
      {"other module",
       ida_export(R"("sourceModule": {"name": "Other.exe", "sha256": ")" + sha_a + R"("}, )", "[]"),
       5, "MATCH_IDENTITY_MISMATCH IDA module identity mismatch"},
      {"no matches array", ida_export("", "{}"), 5, "MATCH_FORMAT_INVALID matches array required"},
      {"blank algorithm",
       ida_export("", R"([{"algorithm": " ", "sourceAddress": 0, "targetAddress": 0}])"), 5,
       "MATCH_FORMAT_INVALID algorithm required"},
      {"boolean score", ida_export("", R"([{"algorithm": "a", "sourceAddress": 5368713216,
           "targetAddress": 5368713216, "score": true}])"),
       5, "MATCH_SCORE_INVALID invalid score"},
      {"too many pairs",
       ida_export("", R"([{"algorithm": "a", "sourceAddress": 5368713216,
           "targetAddress": 5368713216, "instructions": )" +
                          pairs + "}]"),
       5, "MATCH_IMPORT_LIMIT instruction pair limit exceeded"},
      {"2^32 above the base", ida_export("", R"([{"algorithm": "a", "sourceAddress": 9663676416,
           "targetAddress": 5368713216}])"),
       5, "MATCH_ADDRESS_INVALID address exceeds RVA range"},
      {"three declared truncated",
       ida_export(R"("truncated": true, )", "[" + one + "," + one + "," + one + "]"), 5, "OK 3 1"},
      {"truncated as text", ida_export(R"("truncated": "yes", )", "[" + one + "]"), 5, "OK 1 0"},
      {"six over five",
       ida_export("", "[" + one + "," + one + "," + one + "," + one + "," + one + "," + one + "]"),
       5, "OK 5 1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    MatchImport req = request("ida");
    req.max_rows = c.max_rows;
    req.source_module = c.what == std::string("other module")
                            ? std::optional(ModuleIdentity{"Game.exe", sha_a})
                            : std::nullopt;
    auto r = run(write_file(home.path() + "/" + std::to_string(n++), c.text), req);
    const std::string got =
        r ? "OK " + std::to_string(r->matches.size()) + " " + std::to_string(r->truncated)
          : (c.expected.find(' ') == std::string::npos ? r.error().code : outcome(r));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(FunctionMatchImport, AddressesAndScores) {
  struct Address {
    json::Value value;
    const char* base;
    bool hex;
    std::string expected;
  };
  const Address addresses[] = {
      {json::Value("401000"), "0x400000", true, "4096"},
      {json::Value("0x401000"), "0x400000", true, "4096"},
      {json::Value(4198400), "4194304", true, "4096"},  // numbers are never re-read as hex
      {json::Value("401000"), "0x400000", false, "MATCH_ADDRESS_INVALID"},
      {json::Value(4294967295ull + 0x400000), "0x400000", false, "4294967295"},
      {json::Value(4294967296ull + 0x400000), "0x400000", false, "MATCH_ADDRESS_INVALID"},
      {json::Value(-1), "0", false, "INTEGER_INVALID"},
      {json::Value(5), "five", false, "INTEGER_INVALID"},
  };
  for (const Address& a : addresses) {
    auto r = match_address_to_rva(a.value, a.base, a.hex);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().code, a.expected);
  }
  struct Score {
    json::Value value;
    std::string expected;
  };
  const Score scores[] = {
      {json::Value(), "none"},
      {json::Value("0.5"), "0.5"},
      {json::Value("+1e0"), "1"},
      {json::Value(1), "1"},
      {json::Value("1.5"), "MATCH_SCORE_INVALID score outside [0,1]"},
      {json::Value("-0.1"), "MATCH_SCORE_INVALID score outside [0,1]"},
      {json::Value(" 0.5"), "MATCH_SCORE_INVALID invalid score"},
      {json::Value("nan"), "MATCH_SCORE_INVALID invalid score"},
      {json::Value(false), "MATCH_SCORE_INVALID invalid score"},
  };
  for (const Score& s : scores) {
    auto r = match_score_from_value(s.value);
    std::string got = !r ? r.error().code + " " + r.error().message
                         : (*r ? (std::ostringstream() << **r).str() : "none");
    EXPECT_EQ(got, s.expected);
  }
}

}  // namespace
}  // namespace kelbrin::analysis
