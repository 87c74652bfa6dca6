/*
 * Checks the helpers that derive migration ids and the functions that read a method's JSON to find
 * the source files it depends on. Inputs are written as JSON text, parsed, and passed on as a
 * single entry, a closure list or a whole method. Paths tie the lists together: manifests,
 * declared hashes and redirects are matched whatever their case or slashes, while the result keeps
 * the spelling of an input entry. Error codes and messages are compared word for word, so
 * rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json_test_values.h"
#include "migration/migration_identifiers.h"
#include "migration/source_closure.h"

namespace kelbrin::migration {
namespace {

using testing::parse;

// Both are well-formed lowercase digests, and a single repeated letter shows at once which hash
// ended up in an id or entry.
const std::string sha_a(64, 'a');
const std::string sha_b(64, 'b');

// The arguments are pasted in without escaping, so a backslash must arrive already escaped for
// JSON: the literal "C:\\\\x.json" holds two backslashes, which parse to one.
std::string closure_entry_text(std::string_view file, std::string_view sha) {
  return R"({"file":")" + std::string(file) + R"(","sha256":")" + std::string(sha) + R"("})";
}

TEST(MigrationIdentifiers, DerivedIdsAndModuleError) {
  // The ids take 24 characters of the digest: 10 for "migration-" plus 24 make 34, and 18 for
  // "migration-restart-" plus 24 make 42.
  EXPECT_EQ(default_migration_id(sha_a), "migration-" + std::string(24, 'a'));
  EXPECT_EQ(restart_successor_id(sha_a), "migration-restart-" + std::string(24, 'a'));
  EXPECT_EQ(default_migration_id(sha_a).size(), 34u);
  EXPECT_EQ(restart_successor_id(sha_a).size(), 42u);
  EXPECT_EQ(journal_source_id({}, "any-base", sha_b), "any-base");
  // One element in the list, here just the number 1, is enough to leave the base id behind. The
  // new id has 27 characters of prefix and 32 of the hash, 59 in all.
  const std::string recovered = journal_source_id({json::Value(1)}, "any-base", sha_b);
  EXPECT_EQ(recovered, "migration-source-recovered-" + std::string(32, 'b'));
  EXPECT_EQ(recovered.size(), 59u);
  const Error e = module_input_required_error("Wow.exe");
  EXPECT_EQ(e, new_error("MODULE_INPUT_REQUIRED", "Wow.exe"));
}

TEST(SourceClosure, PathKeys) {
  const struct {
    std::string_view path, key;
  } cases[] = {
      {"C:\\Games\\WoW\\m.json", "c:/games/wow/m.json"},
      {"c:/games/wow/m.json", "c:/games/wow/m.json"},
      {"\\\\?\\C:\\Games\\WoW\\m.json", "c:/games/wow/m.json"},
      {"\\\\?\\UNC\\Server\\Share\\X.json", "//server/share/x.json"},
      {"//?/unc/s/x", "//s/x"},
      {"\\\\?\\", ""},
      {"a/./b/../C", "a/./b/../c"},
      {"\xc3\x84.json", "\xc3\x84.json"},  // only ASCII folds
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path_separators(c.path), c.key) << c.path;
}

TEST(SourceClosure, EntryReading) {
  // Uppercase digits are accepted but come back in lowercase, so hashes can later be compared as
  // plain strings.
  const std::string upper(64, 'A');
  auto ok = read_closure_entry(parse(closure_entry_text("m.json", upper)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sha256, sha_a);
  // The file is checked before the hash: the second row also has a bad hash, "x", yet the error is
  // about the file. Lengths 63 and 65 enclose the one accepted length, and the last row has 64
  // characters with one that is no hexadecimal digit.
  const struct {
    std::string text, message;
  } bad[] = {
      {"5", "source closure entry requires file"},
      {R"({"file":"","sha256":"x"})", "source closure entry requires file"},
      {R"({"file":"m"})", "source closure entry requires SHA256"},
      {closure_entry_text("m", std::string(63, 'a')), "source SHA256 must contain 64 hexadecimal digits"},
      {closure_entry_text("m", std::string(65, 'a')), "source SHA256 must contain 64 hexadecimal digits"},
      {closure_entry_text("m", std::string(63, 'a') + "g"), "source SHA256 must contain 64 hexadecimal digits"},
  };
  for (const auto& c : bad) {
    auto r = read_closure_entry(parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), new_error("SOURCE_CAPTURE_INPUT_INVALID", c.message)) << c.text;
  }
}

TEST(SourceClosure, Resolution) {
  // An empty code marks a case that must succeed, and only then is entries compared. The fields of
  // an entry are the file, its hash, and for a redirected input the old file and old hash.
  struct Case {
    std::string name;
    std::string method;
    std::vector<SourceClosureEntry> entries;
    std::string code = {};
    std::string message = {};
  };
  // A repeated manifest gives one entry, and a current hash beats a declared one. Two redirects
  // from old.json agree if their targets match in key and hash: New.json and new.json, both with
  // sha_b, pass and keep the first spelling, but sha_a on the second makes them compete. A null
  // list is an error, not an absent one.
  const std::vector<Case> cases = {
      {"nothing declared", "{}", {}},
      {"manifest without declaration", R"({"inputManifests":["m.json","m.json"]})", {{"m.json", {}, {}, {}}}},
      {"declared hash", R"({"inputManifests":["M.JSON"],"inputClosure":[)" + closure_entry_text("m.json", sha_a) + "]}",
       {{"m.json", sha_a, {}, {}}}},
      {"current wins over declared",
       R"({"inputManifests":["m.json"],"inputClosure":[)" + closure_entry_text("m.json", sha_a) +
           R"(],"currentInputClosure":[)" + closure_entry_text("m.json", sha_b) + "]}",
       {{"m.json", sha_b, {}, {}}}},
      {"redirect", R"({"inputManifests":["old.json"],"inputRedirects":[{"old":)" + closure_entry_text("old.json", sha_a) +
                       R"(,"current":)" + closure_entry_text("new.json", sha_b) + "}]}",
       {{"new.json", sha_b, "old.json", sha_a}}},
      {"redirects of one key agree",
       R"({"inputManifests":["old.json"],"inputRedirects":[{"old":)" + closure_entry_text("old.json", sha_a) + R"(,"current":)" +
           closure_entry_text("New.json", sha_b) + R"(},{"old":)" + closure_entry_text("old.json", sha_a) + R"(,"current":)" +
           closure_entry_text("new.json", sha_b) + "}]}",
       {{"New.json", sha_b, "old.json", sha_a}}},
      {"competing redirects",
       R"({"inputManifests":["old.json"],"inputRedirects":[{"old":)" + closure_entry_text("old.json", sha_a) + R"(,"current":)" +
           closure_entry_text("New.json", sha_b) + R"(},{"old":)" + closure_entry_text("old.json", sha_a) + R"(,"current":)" +
           closure_entry_text("new.json", sha_a) + "}]}",
       {}, "SOURCE_INPUT_AMBIGUOUS", "source manifest has competing conversion redirects"},
      {"redirect differs from current",
       R"({"inputManifests":["old.json"],"currentInputClosure":[)" + closure_entry_text("new.json", sha_a) +
           R"(],"inputRedirects":[{"old":)" + closure_entry_text("old.json", sha_a) + R"(,"current":)" + closure_entry_text("new.json", sha_b) +
           "}]}",
       {}, "SOURCE_INPUT_IDENTITY_CONFLICT", "redirect differs from currentInputClosure"},
      {"one path two hashes",
       R"({"inputClosure":[)" + closure_entry_text("C:\\\\x.json", sha_a) + "," + closure_entry_text("c:/X.json", sha_b) + "]}", {},
       "SOURCE_INPUT_IDENTITY_CONFLICT", "one source path claims different SHA256 values"},
      {"null closure", R"({"inputClosure":null})", {}, "SOURCE_CAPTURE_INPUT_INVALID", "inputClosure must be an array"},
      {"current checked first", R"({"inputClosure":null,"currentInputClosure":1})", {}, "SOURCE_CAPTURE_INPUT_INVALID",
       "currentInputClosure must be an array"},
      {"redirects not an array", R"({"inputRedirects":{}})", {}, "SOURCE_CAPTURE_INPUT_INVALID",
       "inputRedirects must be an array"},
      {"manifests not an array", R"({"inputManifests":"m"})", {}, "SOURCE_CAPTURE_INPUT_INVALID",
       "inputManifests must be an array"},
      {"empty manifest path", R"({"inputManifests":[""]})", {}, "SOURCE_CAPTURE_INPUT_INVALID",
       "inputManifests entries must be paths"},
      {"metadata carrier closure; its manifests ignored",
       R"({"inputManifests":["m.json"],"metadata":{"assetUpgrade":{"inputManifests":["z.json"],"inputClosure":[)" +
           closure_entry_text("m.json", sha_a) + "]}}}",
       {{"m.json", sha_a, {}, {}}}},
      {"legacy manifests", R"({"legacy":{"inputManifests":["l.json"],"inputClosure":[)" + closure_entry_text("l.json", sha_b) + "]}}",
       {{"l.json", sha_b, {}, {}}}},
  };
  for (const Case& c : cases) {
    auto r = resolve_source_input_closure(parse(c.method));
    if (c.code.empty()) {
      // The streamed text is evaluated only if the assertion fails, so error() isn't called on a
      // successful result.
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, c.entries) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().code, c.code) << c.name;
      EXPECT_EQ(r.error().message, c.message) << c.name;
    }
  }
}

TEST(SourceClosure, ConflictDetailsAndAmbiguousTargets) {
  auto r = collect_closure_entries(
      parse(R"({"inputClosure":[)" + closure_entry_text("a.json", sha_a) + "," + closure_entry_text("A.JSON", sha_b) + "]}"), "inputClosure");
  ASSERT_FALSE(r);
  // The details name the later entry, A.JSON with sha_b; the hash seen first, sha_a, becomes
  // otherSha256.
  EXPECT_EQ(r.error().details, parse(R"({"file":"A.JSON","sha256":")" + sha_b + R"(","otherSha256":")" + sha_a + "\"}"));
  // The same file twice with one hash is kept twice.
  auto twice = collect_closure_entries(
      parse(R"({"inputClosure":[)" + closure_entry_text("a.json", sha_a) + "," + closure_entry_text("a.json", sha_a) + "]}"), "inputClosure");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 2u);

  auto ambiguous = resolve_source_input_closure(
      parse(R"({"inputManifests":["o.json"],"inputRedirects":[{"old":)" + closure_entry_text("o.json", sha_a) + R"(,"current":)" +
            closure_entry_text("z.json", sha_b) + R"(},{"old":)" + closure_entry_text("o.json", sha_a) + R"(,"current":)" + closure_entry_text("Y.json", sha_a) +
            "}]}"));
  ASSERT_FALSE(ambiguous);
  // Targets are listed by key in sorted order, not input order: z.json was declared first, yet
  // y.json, folded from Y.json, comes before it.
  EXPECT_EQ(ambiguous.error().details,
            parse(R"({"file":"o.json","targets":[["y.json",")" + sha_a + R"("],["z.json",")" + sha_b + "\"]]}"));
}

}  // namespace
}  // namespace kelbrin::migration
