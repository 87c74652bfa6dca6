// Home-migration records read from their text: text order, each field at
// most once, and the line and column of every fault.
#include "store/home_migration_reader.h"

#include <gtest/gtest.h>

#include "store_test_support.h"

namespace kelbrin::store {
namespace {

// The shortest complete plan in object form: all eight members, once each, with an empty file
// list. It is 112 characters long, so in the trailing characters row the space is column 113 and
// the x is column 114.
const std::string full =
    R"({"schema":"s","id":"i","source":"/s","destination":"/d","stage":"/st","state":"x","files":[],"switchHome":false})";

// Each row pins the first fault met while reading forward. In the text order row, switchHome holds
// a string and files holds a number, and schema is missing too, yet the report is about switchHome
// because its value comes first.
TEST(HomeMigrationReader, FaultsInTextOrderWithTheirPositions) {
  struct Case {
    std::string_view name;
    // Owns its characters because one row is built with full + " x"; a view of that temporary
    // would dangle once the table is initialised.
    std::string text;
    std::string_view message;  // empty: reads
  };
  // Columns count from 1 and name the last character read when the fault is known. A duplicate is
  // reported at its key, before the value: in {"id":"a","id":"b"} the second key's closing quote
  // is column 14. A missing field or a wrong array length shows only at the closing bracket, and a
  // map in place of the file list is also reported at its own closing brace, column 16.
  const Case cases[] = {
      {"whole plan", full, ""},
      {"array form", R"(["s","i","/s","/d","/st","x",[["a","h",1]],true])", ""},
      {"unknown members skipped at both levels",
       R"({"more":{"x":[1,"]"]},"schema":"s","id":"i","source":"/s","destination":"/d","stage":"/st",)"
       R"("state":"x","files":[{"path":"a","sha256":"h","bytes":1,"note":[{}]}],"switchHome":false})",
       ""},
      {"duplicate in a file entry",
       "{\n  \"files\": [\n    {\"path\": \"a\", \"sha256\": \"h\", \"path\": \"b\", \"bytes\": "
       "1}\n  ]\n}",
       "duplicate field `path` at line 3 column 39"},
      {"duplicate in the plan", R"({"id":"a","id":"b"})",
       "duplicate field `id` at line 1 column 14"},
      {"missing field once the object ends",
       R"({"schema":"s","id":"i","source":"/s","destination":"/d","stage":"/st","state":"x","files":[]})",
       "missing field `switchHome` at line 1 column 93"},
      {"members in text order", R"({"switchHome":"yes","files":5})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {"file list not an array", R"({"files":{"a":1}})",
       "invalid type: map, expected a sequence at line 1 column 16"},
      {"bytes as a string", R"({"files":[{"path":"a","sha256":"h","bytes":"1"}]})",
       "invalid type: string \"1\", expected u64 at line 1 column 46"},
      {"bytes beyond u64", R"({"files":[{"path":"a","sha256":"h","bytes":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 45"},
      {"file entry missing a field", R"({"files":[{"path":"a","bytes":1}]})",
       "missing field `sha256` at line 1 column 32"},
      {"file entry array too short", R"({"files":[["a","h"]]})",
       "invalid length 2, expected struct MigrationFile with 3 elements at line 1 column 19"},
      {"plan array too long", R"(["s","i","/s","/d","/st","x",[],true,9])",
       "invalid length 9, expected fewer elements in array at line 1 column 39"},
      {"skipped member still well-formed", R"({"zz":[1,}})", "expected value at line 1 column 10"},
      {"not a plan", "5",
       "invalid type: integer `5`, expected struct HomeMigration at line 1 column 1"},
      {"trailing characters", full + " x", "trailing characters at line 1 column 114"},
      {"cut short", R"({"files":[{"path":"a")", "EOF while parsing an object at line 1 column 21"},
      {"key not a string", R"({"files":[{5:1}]})", "key must be a string at line 1 column 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = home_migration_from_json(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(plan) << json::json_error_to_string(plan.error());
    } else {
      // Ends the whole test on an unexpected success, since the next line needs an error to read;
      // later rows then do not run.
      ASSERT_FALSE(plan);
      EXPECT_EQ(json::json_error_to_string(plan.error()), c.message);
    }
  }
  // The byte count is 2^64 - 1, the largest u64. Reading it through a signed integer or a double
  // would change it, so the exact value is compared below.
  auto plan = home_migration_from_json(
      R"(["s","i","/s","/d","/st","x",[["a","h",18446744073709551615]],true])");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->files, (std::vector<MigrationFile>{{"a", "h", 18446744073709551615ull}}));
  EXPECT_TRUE(plan->switchHome);
}

// The plan's file writes its files in the order path, sha256, bytes and
// reads back the same.
TEST(HomeMigrationReader, AWrittenRecordReadsBack) {
  // Values are given by position, in the same order as the array form. The second file has zero
  // bytes, so an empty file must survive the round trip as well.
  HomeMigration plan{"kelbrin.home-migration.v2",
                     "id",
                     "/s",
                     "/d",
                     "/d.kelbrin-migrate-id",
                     "copied",
                     {{"a/b", std::string(64, 'a'), 5}, {"c", std::string(64, 'b'), 0}},
                     true};
  auto read = home_migration_from_json(json::to_store_text(home_migration_record(), plan));
  ASSERT_TRUE(read) << json::json_error_to_string(read.error());
  EXPECT_EQ(*read, plan);
}

}  // namespace
}  // namespace kelbrin::store
