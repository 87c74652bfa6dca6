/*
 * Checks how a root file leads to the files it declares, how module and script names in a recipe
 * are matched to what is archived, and how a copy is held to a known hash. The closure tests write
 * small JSON documents into a temporary home, build the closure from one of them, and compare the
 * sorted entries or the error. The later tests skip the closure and call their functions on
 * hand-built requests, recipes and files.
 */
#include "store/archive_closure.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/writer.h"
#include "recipe_fixture.h"
#include "store/module_references.h"
#include "store/verified_copy.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
using testing::put_file;
namespace fs = std::filesystem;

// The serializer supplies the quotes around the path, while the hash goes between literal quotes
// as it is, so a caller must pass a hash text that needs no JSON escaping. The tests rely on this
// when they pass a malformed hash such as 64 capital letters: the document stays valid JSON and
// only the hash is wrong.
std::string declares(std::initializer_list<std::pair<std::string, std::string>> files) {
  std::string out = R"({"schema":"kelbrin.example","items":[)";
  bool first = true;
  for (const auto& [file, sha] : files) {
    if (!first) out += ',';
    first = false;
    // The path escaped as JSON text: a Windows path has backslashes.
    out += R"({"file":)" + json::to_compact_string(json::Value(file)) + R"(,"sha256":")" + sha + R"("})";
  }
  return out + "]}";
}

// The root declares b.bin before a.bin, yet the entries come out by path text: m.json,
// sections/a.bin, sections/b.bin. Dependencies are ordered differently, by hash, which is why the
// expected list is built with min and max instead of a then b.
TEST(ArchiveClosure, FollowsDeclarationsTransitivelyInPathOrder) {
  TempHome home;
  const std::string a = sha256_hex("section a"), b = sha256_hex("section b");
  put_file(home / "m/sections/a.bin", "section a");
  put_file(home / "m/sections/b.bin", "section b");
  put_file(home / "m/m.json", declares({{"sections/b.bin", b}, {"sections/a.bin", a}}));
  auto closure = build_archive_closure(home / "m/m.json", "observation", ClosureMode::current);
  ASSERT_TRUE(closure) << closure.error().message;
  ASSERT_EQ(closure->size(), 3u);
  EXPECT_EQ(*(*closure)[0].path, "m.json");
  EXPECT_EQ((*closure)[0].kind, "observation");
  // The root is named by the caller and not declared by a document, so it has no expected hash. A
  // section carries the hash its declaration gave.
  EXPECT_FALSE((*closure)[0].expectedSha256);
  EXPECT_EQ((*closure)[0].dependencies, (std::vector<std::string>{std::min(a, b), std::max(a, b)}));
  EXPECT_EQ(*(*closure)[1].path, "sections/a.bin");
  EXPECT_EQ((*closure)[1].kind, "file-closure");
  EXPECT_EQ((*closure)[1].expectedSha256, a);
  EXPECT_TRUE((*closure)[1].dependencies.empty());
  EXPECT_EQ(*(*closure)[2].path, "sections/b.bin");
}

// x.json and y.json name each other and x.json also names itself, so a walk that forgot visited
// paths would not end. The declared hashes are those of the short texts "x" and "y", not of the
// documents, and the build still succeeds: it records a declared hash here without comparing it
// with the file.
TEST(ArchiveClosure, MissingSelfAndMutualDeclarations) {
  TempHome home;
  const std::string x = sha256_hex("x"), y = sha256_hex("y"), gone = sha256_hex("gone");
  put_file(home / "d/x.json", declares({{"y.json", y}, {"x.json", x}, {"gone.bin", gone}}));
  put_file(home / "d/y.json", declares({{"x.json", x}}));
  auto closure = build_archive_closure(home / "d/x.json", "evidence", ClosureMode::current);
  ASSERT_TRUE(closure) << closure.error().message;
  ASSERT_EQ(closure->size(), 3u);
  // A declared file that does not exist still gets an entry with its expected hash, so absence is
  // left for the caller to notice and is not an error of the walk.
  EXPECT_EQ(*(*closure)[0].path, "gone.bin");
  EXPECT_EQ((*closure)[0].expectedSha256, gone);
  EXPECT_EQ(*(*closure)[1].path, "x.json");
  EXPECT_EQ((*closure)[1].dependencies.size(), 2u);  // y and gone, never itself
  EXPECT_EQ(*(*closure)[2].path, "y.json");
  EXPECT_EQ((*closure)[2].dependencies, std::vector<std::string>{x});
}

TEST(ArchiveClosure, RefusesEscapesAndMalformedHashes) {
  TempHome home;
  // The file exists and its hash is right, so the two escape cases are refused for where the file
  // lies. The relative form fails on its text, because of the "..", and the absolute form on the
  // place it resolves to, hence two messages under one code.
  put_file(home / "outside.bin", "o");
  const std::string h = sha256_hex("o");
  struct Case {
    std::string document;
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {declares({{"../outside.bin", h}}), "ASSET_PATH_ESCAPE", "file closure paths must be normalized relative paths"},
      {declares({{home / "outside.bin", h}}), "ASSET_PATH_ESCAPE", "declared evidence file resolves outside source root"},
      {declares({{"a.bin", std::string(64, 'A')}}), "ASSET_ID_INVALID", "SHA256 must be 64 lowercase hexadecimal characters"},
  };
  for (const Case& c : cases) {
    put_file(home / "r/doc.json", c.document);
    auto closure = build_archive_closure(home / "r/doc.json", "evidence", ClosureMode::current);
    ASSERT_FALSE(closure) << c.document;
    EXPECT_EQ(closure.error().code, c.code);
    EXPECT_EQ(closure.error().message, c.message);
  }
  // The loop leaves the document with the malformed hash on disk, so the absolute path is written
  // again before its error details are examined.
  put_file(home / "r/doc.json", declares({{home / "outside.bin", h}}));
  auto escaped = build_archive_closure(home / "r/doc.json", "evidence", ClosureMode::current);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().details.find("file")->as_string(), home / "outside.bin");
}

TEST(ArchiveClosure, EncodedDescriptorsNameTheirPayloadByMode) {
  TempHome home;
  const std::string payload = sha256_hex("payload");
  put_file(home / "e/" + payload, "payload");
  // This descriptor has no file field. Its payload is found as a sibling whose name is the stored
  // hash, and only historical mode follows it: two entries there, one in current mode.
  const std::string v1 = R"({"schema":"kelbrin.encoded-asset.v1","storedSha256":")" + payload + R"("})";
  put_file(home / "e/old.json", v1);
  auto historical = build_archive_closure(home / "e/old.json", "legacy-original", ClosureMode::historical);
  ASSERT_TRUE(historical) << historical.error().message;
  EXPECT_EQ(historical->size(), 2u);
  auto current = build_archive_closure(home / "e/old.json", "legacy-original", ClosureMode::current);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->size(), 1u);
}

TEST(ArchiveClosure, LeavesAndTheFileLimit) {
  TempHome home;
  put_file(home / "l/plain.txt", "not json {");
  // Read as JSON, the tail would add plain.txt as a second entry; the bytes in front make the
  // program a leaf. The literal ends right after \x90 because a hex escape takes in whatever hex
  // digits follow it.
  put_file(home / "l/program.exe", "MZ\x90" + declares({{"plain.txt", sha256_hex("not json {")}}));
  for (const char* name : {"plain.txt", "program.exe"}) {
    auto leaf = build_archive_closure(home / (std::string("l/") + name), "evidence", ClosureMode::current);
    ASSERT_TRUE(leaf) << name;
    EXPECT_EQ(leaf->size(), 1u) << name;
  }
  // A document is one however much white space comes first.
  put_file(home / "l/spaced.json", std::string(10000, ' ') + "\n\t" + declares({{"plain.txt", sha256_hex("not json {")}}));
  auto spaced = build_archive_closure(home / "l/spaced.json", "evidence", ClosureMode::current);
  ASSERT_TRUE(spaced) << spaced.error().message;
  EXPECT_EQ(spaced->size(), 2u);

  // A root declaring N missing files reaches N + 1 paths.
  auto root_with = [&](std::size_t declared) {
    // Every index gets its own name and hash, so no two declarations merge into one path.
    // Declaring 3 gives f0, f1 and f2, which with the root makes 4 entries.
    std::string out = R"({"items":[)";
    for (std::size_t i = 0; i < declared; ++i) {
      if (i != 0) out += ',';
      out += R"({"file":"f)" + std::to_string(i) + R"(","sha256":")" + sha256_hex(std::to_string(i)) + R"("})";
    }
    put_file(home / "n/root.json", out + "]}");
    return build_archive_closure(home / "n/root.json", "evidence", ClosureMode::current);
  };
  auto at_limit = root_with(archive_closure_file_limit - 1);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->size(), archive_closure_file_limit);
  // One declaration more makes the limit plus one paths, and the result is an error, not a
  // shortened closure.
  auto over = root_with(archive_closure_file_limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "ASSET_CLOSURE_LIMIT");
}

// Later steps add a source for the name without removing the earlier ones, so the sequence shows
// precedence: a matching method wins over the reader profile, which wins over the executable's
// path.
TEST(ArchiveModules, ExecutableNameFallsThroughItsRules) {
  TempHome home;
  SaveRequest request = testing::fixture_request(home / "in");
  EXPECT_EQ(executable_module_name(request), "Game.exe");
  // The slash operator binds before the plus, so this is a file in the folder "in" whose name is a
  // bare hash. Such a name is not taken as a module name, and a fixed word is returned.
  request.executable = home / "in" + "/" + sha256_hex("x");
  EXPECT_EQ(executable_module_name(request), "executable");
  request.recipe.reader = *json::parse_json(R"({"kind":"profile","profile":{"module":{"name":"Wow.exe"}}})");
  EXPECT_EQ(executable_module_name(request), "Wow.exe");
  request.recipe.methods.push_back(json::Value(json::Object()));
  request.recipe.methods.back().as_object().set("module", json::Value("Main.exe"));
  // The method carries the hash of the build's executable, which ties its module name to that
  // file.
  request.recipe.methods.back().as_object().set("sha256", json::Value(request.build.executableSha256));
  EXPECT_EQ(executable_module_name(request), "Main.exe");
}

TEST(ArchiveModules, ReaderAndScriptChecks) {
  std::vector<ModuleIdentity> modules{{"game.dll", sha256_hex("g"), 1, "dependency"}};
  RecipeDocument recipe = testing::plain_recipe();
  // The recipe spells the module differently from the archived game.dll, and the check passes
  // because the comparison ignores case. The error below keeps the recipe's own spelling.
  recipe.reader = *json::parse_json(R"({"kind":"script","entry":"main.js","modules":["Game.DLL"]})");
  EXPECT_TRUE(check_reader_module_inputs(recipe, modules));
  recipe.reader.as_object().set("modules", *json::parse_json(R"(["Other.dll"])"));
  auto missing = check_reader_module_inputs(recipe, modules);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "reader depends on unarchived module Other.dll");
  recipe.reader.as_object().set("modules", *json::parse_json(R"(["a/b"])"));
  EXPECT_EQ(check_reader_module_inputs(recipe, modules).error().code, "MODULE_NAME_INVALID");

  std::vector<AssetRef> assets{{sha256_hex("m"), 1, "script", "main.js", {}}};
  recipe.reader = *json::parse_json(R"({"kind":"script","entry":"main.js"})");
  EXPECT_TRUE(check_script_closure(recipe, assets));
  recipe.reader.as_object().set("files", *json::parse_json("[3]"));
  // The empty asset list lacks main.js as well, yet the malformed files entry is what gets
  // reported.
  EXPECT_EQ(check_script_closure(recipe, {}).error().code, "SCRIPT_CLOSURE_INVALID");
  recipe.reader.as_object().set("files", *json::parse_json(R"([{"path":"lib/x.js"}])"));
  auto absent = check_script_closure(recipe, assets);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "SCRIPT_FILE_MISSING");
  EXPECT_EQ(absent.error().details.find("path")->as_string(), "lib/x.js");
}

TEST(VerifiedCopy, CopiesOnceAndNeverReplaces) {
  TempHome home;
  put_file(home / "src.bin", "content");
  const std::string h = sha256_hex("content");
  // The folders a/b do not exist yet, so the copy has to create them.
  ASSERT_TRUE(copy_file_verified(home / "src.bin", home / "a/b/dst.bin", h));
  EXPECT_EQ(testing::read_file(home / "a/b/dst.bin"), "content");
  EXPECT_TRUE(copy_file_verified(home / "src.bin", home / "a/b/dst.bin", h));  // equal: nothing written
  put_file(home / "other.bin", "other");
  auto conflict = copy_file_verified(home / "src.bin", home / "other.bin", h);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "COPY_CONFLICT");
  EXPECT_EQ(testing::read_file(home / "other.bin"), "other");
  // The source is intact, but the caller expects the hash of other content. That is reported as a
  // changed source, and the destination must not exist afterwards, not even as a partial file.
  auto changed = copy_file_verified(home / "src.bin", home / "new.bin", sha256_hex("else"));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "COPY_SOURCE_CHANGED");
  EXPECT_FALSE(fs::exists(home / "new.bin"));
}

}  // namespace
}  // namespace kelbrin::store
