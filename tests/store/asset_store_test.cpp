/*
 * Checks the life of a stored asset: its reference is validated, its file is copied through
 * staging into a folder keyed by hash, a budget limits new content, and stored copies are verified
 * later, alone or as a closure. Most tests go through Fixture, which opens a store in a temporary
 * home and takes the mutation lock around an import. Several then alter files in the store
 * directly, to see that the next import or verification notices. A memo of digests can be passed
 * along to spare hashing, and the tests compare results with and without it. The last test checks
 * asset and bundle documents without a store.
 */
#include "store/asset_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "analysis/bounded_file_read.h"
#include "analysis/input_file_system.h"
#include "core/sha256.h"
#include "core/sha256_counter.h"
#include "json/reader.h"
#include "store/asset_documents.h"
#include "json/writer.h"
#include "platform/file_hooks.h"
#include "platform/os_error.h"
#include "store/mutation_lock.h"
#include "store/records.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

std::string sha(std::string_view bytes) { return sha256_hex(bytes); }

struct Fixture {
  TempHome home;
  // Opened from the home's path, so it must stay declared after home.
  Store store = testing::open_or_die(home.path());

  std::string source(std::string_view name, std::string_view bytes) {
    std::string path = home / name;
    testing::write_file(path, bytes);
    return path;
  }
  Result<AssetRef> import(const AssetInput& input, VerifiedDigests* memo = nullptr) {
    // The lock is held until the import returns, because the token passed on comes from it.
    // Calling this while the test already holds the lock would ask for it twice.
    auto lock = MutationLock::acquire(store);
    EXPECT_TRUE(lock);
    return import_asset_file(store, lock->token(), input, memo);
  }
  AssetRef stored(std::string_view bytes, std::string kind = "evidence") {
    // The source name takes the first 8 hex digits of the content's hash, so different contents
    // land in different source files and do not overwrite one another.
    auto ref = import(AssetInput{source("in-" + sha(bytes).substr(0, 8), bytes), std::move(kind), {}, {}, {}});
    EXPECT_TRUE(ref) << ref.error().code << " " << ref.error().message;
    return *ref;
  }
  std::string asset_file(std::string_view id) { return store.path("assets/sha256/" + std::string(id)); }
  // The text is written unchecked, which lets the budget tests store malformed settings.
  void set_budget(std::string_view text) { testing::write_file(store.path("v2/settings.json"), text); }
};

TEST(AssetIds, IdsKindsAndRefsAreCheckedInOrder) {
  const std::string good(64, 'a');
  // Four ways to miss the form: upper case, one character short, one too long, and a letter
  // outside a to f in an otherwise correct length.
  for (std::string bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), "g" + good.substr(1)}) {
    EXPECT_EQ(check_asset_id(bad).error().code, "ASSET_ID_INVALID") << bad;
  }
  EXPECT_TRUE(check_asset_id(good));

  auto kind = check_asset_kind("Module");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().code, "ASSET_KIND_UNKNOWN");
  const json::Value& details = kind.error().details;
  EXPECT_EQ(details.as_object().find("path")->as_string(), "/kind");
  EXPECT_EQ(details.as_object().find("kind")->as_string(), "Module");
  const json::Array& kinds = details.as_object().find("registeredKinds")->as_array();
  // The count and the two ends pin the registered list and its order, so adding or moving a kind
  // means changing these lines as well.
  ASSERT_EQ(kinds.size(), 30u);
  EXPECT_EQ(kinds.front().as_string(), "executable");
  EXPECT_EQ(kinds.back().as_string(), "cache");

  struct Case {
    AssetRef ref;
    std::string code;
  };
  // An empty code means the reference is accepted. The last row shows that a dependency listed
  // twice is no error.
  const Case cases[] = {
      {{"bad", 1, "nope", {}, {}}, "ASSET_KIND_UNKNOWN"},  // kind before hash
      {{good, 1, "data", {}, {"xyz"}}, "ASSET_ID_INVALID"},
      {{good, 1, "data", std::string("../up"), {}}, "ASSET_PATH_ESCAPE"},
      {{good, 1, "data", std::string("/abs"), {}}, "ASSET_PATH_ESCAPE"},
      {{good, 1, "data", std::nullopt, {good, good}}, ""},
  };
  for (const Case& c : cases) {
    auto result = validate_asset_ref(c.ref);
    EXPECT_EQ(result ? "" : result.error().code, c.code) << c.ref.kind;
  }
}

// Files named by another home's asset path are shown where this home keeps
// them; anything that is not exactly such a path stays as it was.
TEST(AssetIds, AnotherHomesAssetFileIsShownInThisHome) {
  Fixture f;
  const std::string id = sha("named");
  const std::string other = sha("other");
  const std::string here = f.asset_file(id);
  struct Case {
    std::string file;
    std::string sha256;
    std::string shown;
  };
  // The path changes only when it is absolute, ends in assets/sha256/ plus a valid hash, and that
  // hash equals the sha256 beside it. The rows after the first two each break one of these
  // conditions.
  const Case cases[] = {
      {"/old/home/assets/sha256/" + id, id, here},
      {here, id, here},
      {"/old/home/assets/sha256/" + id, other, "/old/home/assets/sha256/" + id},  // another content
      {"old/home/assets/sha256/" + id, id, "old/home/assets/sha256/" + id},       // not absolute
      {"/old/home/files/sha256/" + id, id, "/old/home/files/sha256/" + id},       // not an asset folder
      {"/old/home/assets/sha256/NOT-HEX", "NOT-HEX", "/old/home/assets/sha256/NOT-HEX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The pair sits in an object inside an array inside another object, so the function has to
    // walk the whole value, which it edits in place.
    json::Value value = json::make_object(
        {{"nested", json::Value(json::Array{json::make_object(
                        {{"file", json::Value(c.file)}, {"sha256", json::Value(c.sha256)}})})}});
    show_asset_files_in_home(f.store, value);
    EXPECT_EQ(value.find("nested")->as_array()[0].find("file")->as_string(), c.shown);
  }
}

TEST(AssetIds, ModuleNamesCompareWithoutAsciiCase) {
  std::vector<ModuleIdentity> modules = {{"b.dll", "", 0, ""}, {"KERNEL.dll", "1", 0, ""},
                                         {"a.dll", "", 0, ""}, {"kernel.DLL", "2", 0, ""}};
  // The two kernel names compare equal once case is ignored, so a stable sort is needed to keep
  // "1" ahead of "2". An ordinary sort could swap them and the checks below would vary.
  std::stable_sort(modules.begin(), modules.end(), module_name_less);
  EXPECT_EQ(modules[0].name, "a.dll");
  EXPECT_EQ(modules[1].name, "b.dll");
  EXPECT_EQ(modules[2].sha256, "1");
  EXPECT_EQ(modules[3].sha256, "2");
  EXPECT_FALSE(module_name_less(modules[2], modules[3]));
  EXPECT_EQ(default_module_role(), "dependency");
  // The number 5 does not match the text "5": a method id has to be a JSON string to be equal.
  EXPECT_TRUE(method_id_differs(*json::parse_json(R"({"methodId":5})"), "5"));
  EXPECT_FALSE(method_id_differs(*json::parse_json(R"({"methodId":"m"})"), "m"));
}

TEST(AssetImport, ImportsOnceVerifiesPresentCopiesAndLeavesStagingEmpty) {
  Fixture f;
  const std::string bytes = "module bytes";
  std::string src = f.source("a.dll", bytes);
  // The dependency named here is not in the store and is listed twice, and the import still
  // succeeds. Whether dependencies are present is a matter for the closure check.
  auto first = f.import({src, "module", std::string("bin/a.dll"), {}, {sha("x"), sha("x")}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->sha256, sha(bytes));
  EXPECT_EQ(first->bytes, bytes.size());
  EXPECT_EQ(first->dependencies, (std::vector<std::string>{sha("x"), sha("x")}));  // kept as given
  EXPECT_EQ(testing::read_file(f.asset_file(sha(bytes))), bytes);

  // The content is already stored, so no second file appears. The returned reference carries the
  // kind asked for now, while the record below keeps "module" from the first import.
  auto again = f.import({src, "executable", {}, {}, {}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, "executable");
  EXPECT_TRUE(testing::folder_names(f.store.path("v2/staging")).empty());
  EXPECT_EQ(testing::folder_names(f.store.path("assets/sha256")).size(), 1u);

  // One binary record, whatever kind imported the file.
  auto record = read_record(f.store, "binary", sha(bytes));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->assets.size(), 1u);
  EXPECT_EQ(record->assets[0].kind, "module");
  EXPECT_EQ(json::to_compact_string(record->data),
            R"({"bytes":12,"content":"complete-module-file","retention":"independent-of-recipes","sha256":")" +
                sha(bytes) + "\"}");
  EXPECT_EQ(testing::folder_names(f.store.path("v2/records")).size(), 1u);
}

// A volume that makes no hard links (exFAT, FAT answer EPERM): the staged
// copy and every immutable record are put in place by a rename that never
// replaces, and nothing is left in staging.
TEST(AssetImport, AVolumeWithoutHardLinksStoresByRename) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  Fixture f;
  const std::string bytes = "bytes on a volume without links";
  const std::string src = f.source("nolinks.dll", bytes);
  // Only the link call is made to fail; for other calls the empty result lets them proceed. The
  // recorder stays in force to the end of the test, so the second import runs without links as
  // well.
  testing::FileCallRecorder no_links([](platform::FileCall call, std::string_view) -> std::optional<Error> {
    if (call == platform::FileCall::link) return platform::io_error(EPERM);
    return std::nullopt;
  });
  auto imported = f.import({src, "module", {}, {}, {}});
  ASSERT_TRUE(imported) << imported.error().code << " " << imported.error().message;
  EXPECT_EQ(testing::read_file(f.asset_file(sha(bytes))), bytes);
  EXPECT_TRUE(read_record(f.store, "binary", sha(bytes)));
  EXPECT_TRUE(testing::folder_names(f.store.path("v2/staging")).empty());
  auto again = f.import({src, "module", {}, {}, {}});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(testing::folder_names(f.store.path("assets/sha256")).size(), 1u);
}

TEST(AssetImport, RefusalsLeaveNothingBehind) {
  Fixture f;
  std::string src = f.source("s.bin", "abc");
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so an import that
  // opened it like a plain file would hang the test instead of failing it.
  mkfifo((f.home / "fifo").c_str(), 0600);
  fs::create_directories(f.home / "folder");
  struct Case {
    AssetInput input;
    std::string code;
    std::string message;
  };
  // An empty message means that only the code is compared. In the last row the final hex digit is
  // replaced: the hash of "abc" ends in d, so the 0 gives a well-formed hash of the right length
  // that is wrong.
  const Case cases[] = {
      {{src, "Module", {}, {}, {}}, "ASSET_KIND_UNKNOWN", "asset kind is not registered"},
      {{src, "data", std::string("a/../b"), {}, {}}, "ASSET_PATH_ESCAPE", ""},
      {{src, "module", {}, {}, {"bad"}}, "ASSET_ID_INVALID", ""},
      {{f.home / "folder", "data", {}, {}, {}}, "ASSET_SOURCE_INVALID", "asset must be a regular file"},
      {{f.home / "fifo", "data", {}, {}, {}}, "ASSET_SOURCE_INVALID", "asset must be a regular file"},
      {{f.home / "absent", "data", {}, {}, {}}, "IO_ERROR", ""},
      {{src, "data", {}, sha("abc").substr(0, 63) + "0", {}}, "ASSET_SOURCE_CHANGED",
       "source hash differs from expected content"},
  };
  for (const Case& c : cases) {
    auto result = f.import(c.input);
    ASSERT_FALSE(result) << c.code << " " << c.input.source;
    EXPECT_EQ(result.error().code, c.code) << c.input.source;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
  // Upper-case hexadecimal of the right hash is another text.
  std::string upper = sha("abc");
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto upper_result = f.import({src, "data", {}, upper, {}});
  ASSERT_FALSE(upper_result);
  EXPECT_EQ(json::to_compact_string(upper_result.error().details),
            R"({"actualSha256":")" + sha("abc") + R"(","expectedSha256":")" + upper + R"(","file":")" + src +
                "\"}");
  // These checks come after all the refusals, so they cover the staged copy of the wrong-hash
  // cases as well as the inputs turned away earlier.
  EXPECT_TRUE(testing::folder_names(f.store.path("assets/sha256")).empty());
  EXPECT_TRUE(testing::folder_names(f.store.path("v2/staging")).empty());
  EXPECT_TRUE(testing::folder_names(f.store.path("v2/records")).empty());
}

TEST(AssetImport, ASourceChangedDuringTheCopyIsNeverPublished) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  Fixture f;
  std::string src = f.source("grow.bin", std::string(100000, 'g'));
  testing::FileCallRecorder grow([&](platform::FileCall call, std::string_view path) -> std::optional<Error> {
    // The source grows at the moment the staging file is created, that is, after the import has
    // begun and before the copy is complete. The 100000 bytes become at least 100004, and the
    // import has to notice this by itself, since no expected hash was given.
    if (call == platform::FileCall::create && path.find("v2/staging") != std::string_view::npos) {
      std::ofstream(src, std::ios::app) << "more";
    }
    return std::nullopt;
  });
  auto result = f.import({src, "data", {}, {}, {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ASSET_SOURCE_CHANGED");
  EXPECT_EQ(result.error().message, "input changed while copying; no asset was published");
  EXPECT_TRUE(testing::folder_names(f.store.path("assets/sha256")).empty());
  EXPECT_TRUE(testing::folder_names(f.store.path("v2/staging")).empty());
}

TEST(AssetImport, TheMemoSparesASecondReadOfAnUnchangedFile) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  Fixture f;
  std::string src = f.source("big.bin", std::string(300000, 'm'));
  VerifiedDigests memo;
  auto digest = hash_file_verified(src, &memo);
  ASSERT_TRUE(digest);
  // A second hash of the same version is answered from the memo: the bytes
  // are not read, so an import sees no change even while we fake one.
  auto again = hash_file_verified(src, &memo);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *digest);
  auto ref = f.import({src, "data", {}, digest->sha256, {}}, &memo);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->sha256, digest->sha256);
  // A rewritten file (new identity) is hashed again.
  testing::write_file(src, std::string(300000, 'n'));
  // The new content has the same length, 300000 bytes, so a memo that went by path and size alone
  // would return the old digest.
  auto changed = hash_file_verified(src, &memo);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->sha256, sha(std::string(300000, 'n')));
}

TEST(AssetImport, AnAlteredStoredFileIsReportedAndKept) {
  Fixture f;
  AssetRef ref = f.stored("true bytes");
  // The altered copy keeps its length of 10 bytes, so the hash has to reveal it. Importing the
  // right bytes again does not repair the file: the import reports the mismatch and leaves the
  // altered bytes in place.
  testing::write_file(f.asset_file(ref.sha256), "true byteZ");
  auto result = f.import({f.source("t", "true bytes"), "data", {}, {}, {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "ASSET_HASH_MISMATCH");
  EXPECT_EQ(testing::read_file(f.asset_file(ref.sha256)), "true byteZ");
}

TEST(AssetBudget, NewContentOnlyAndBoundsInclusive) {
  Fixture f;
  AssetRef ref = f.stored("0123456789");  // 10 bytes used
  testing::write_file(f.store.path("assets/sha256/notes.txt"), "12345");  // counts too
  fs::create_directories(f.store.path("assets/sha256/sub"));              // skipped
  testing::write_file(f.store.path("v2/cache/scratch"), "xx");
  // The 17 is 10 for the asset, 5 for the notes and 2 for the cache file. The settings file and
  // the records do not count, or the import of 3 bytes would not fit exactly.
  f.set_budget(R"({"budgetBytes": 20, "other": true})");  // 17 used
  EXPECT_TRUE(f.import({f.source("ok", "abc"), "data", {}, {}, {}}));  // 17 + 3 = 20
  // The store now holds 20 of 20 bytes, so a single new byte is refused.
  auto over = f.import({f.source("no", "d"), "data", {}, {}, {}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "ASSET_BUDGET_EXCEEDED");
  EXPECT_EQ(json::to_compact_string(over.error().details),
            R"({"additionalBytes":1,"budgetBytes":20,"usedBytes":20})");
  f.set_budget(R"({"budgetBytes": 0})");
  EXPECT_TRUE(f.import({f.source("again", "0123456789"), "data", {}, {}, {}}));  // present: no budget test

  // Negative, fractional, textual, null and absent values are refused, as is a document that is
  // not an object. None of them falls back to the default, which applies when the settings file
  // itself is absent.
  for (std::string_view bad : {R"({"budgetBytes": -1})", R"({"budgetBytes": 1.5})", R"({"budgetBytes": "10"})",
                               R"({"budgetBytes": null})", R"({})", R"([20])"}) {
    f.set_budget(bad);
    auto result = check_asset_budget(f.store, 1);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().code, "BUDGET_INVALID");
    EXPECT_EQ(result.error().message, "invalid asset budget");
  }
  fs::remove(f.store.path("v2/settings.json"));
  EXPECT_EQ(*read_asset_budget(f.store, ""), 2147483648u);
  // With 20 bytes in use, 2147483648 - 20 fills the default budget exactly and passes; one byte
  // more is refused.
  EXPECT_TRUE(check_asset_budget(f.store, 2147483648u - 20));
  EXPECT_EQ(check_asset_budget(f.store, 2147483648u - 19).error().code, "ASSET_BUDGET_EXCEEDED");
  // A link in a counted folder makes the count fail with an error. It is neither followed nor
  // skipped.
  fs::create_symlink("/tmp", f.store.path("v2/cache/link"));
  EXPECT_EQ(check_asset_budget(f.store, 1).error().code, "ASSET_PATH_ESCAPE");
}

TEST(AssetVerification, StoredAssetPresenceHashAndLength) {
  Fixture f;
  AssetRef ref = f.stored("payload");
  EXPECT_TRUE(verify_stored_asset(f.store, ref.sha256, std::nullopt));
  // The content is right and the claimed length is 8 instead of 7. The details then show the same
  // hash twice beside the true length, which tells the reader that only the length is off.
  auto longer = verify_stored_asset(f.store, ref.sha256, ref.bytes + 1);
  ASSERT_FALSE(longer);
  // The kept file is named, with what to do about it.
  const std::string file = f.asset_file(ref.sha256);
  EXPECT_EQ(longer.error().message, "asset hash or length differs: " + file);
  json::Value details = longer.error().details;
  ASSERT_NE(details.find("nextAction"), nullptr);
  EXPECT_NE(details.find("nextAction")->as_string().find("assets import"), std::string::npos);
  // The advice is removed before the exact comparison, so its wording may change without breaking
  // this test, apart from the command name checked above.
  details.as_object().erase("nextAction");
  EXPECT_EQ(json::to_compact_string(details), R"({"actualSha256":")" + ref.sha256 + R"(","bytes":7,"file":")" + file +
                                                  R"(","sha256":")" + ref.sha256 + "\"}");
  auto missing = verify_stored_asset(f.store, sha("other"), std::nullopt);
  EXPECT_EQ(missing.error().code, "ASSET_MISSING");

  // One flipped byte, then a truncated file.
  testing::write_file(f.asset_file(ref.sha256), "pAyload");
  EXPECT_EQ(verify_stored_asset(f.store, ref.sha256, ref.bytes).error().code, "ASSET_HASH_MISMATCH");
  testing::write_file(f.asset_file(ref.sha256), "paylo");
  // No length is passed, so the truncated file has to be caught by its hash.
  EXPECT_EQ(verify_stored_asset(f.store, ref.sha256, std::nullopt).error().code, "ASSET_HASH_MISMATCH");
}

// Verifying the stored copy with `memo` gives what verifying it without one
// gave (`plain`); when it succeeds, it hashes nothing.
void expect_verified_as_without_memo(const Fixture& f, const AssetRef& ref, VerifiedDigests& memo,
                                     const Result<void>& plain, const char* name) {
  // The counter is read right before and after the call, so the difference is what this
  // verification hashed and earlier hashing by the test does not enter into it.
  const std::uint64_t before = sha256_bytes_hashed();
  const auto proven = verify_stored_asset(f.store, ref.sha256, ref.bytes, &memo);
  const std::uint64_t hashed = sha256_bytes_hashed() - before;
  // A failed assertion returns from this helper only, and the caller's loop goes on. The name in
  // the message tells which variant failed.
  ASSERT_EQ(proven.has_value(), plain.has_value()) << name;
  if (proven) {
    EXPECT_EQ(hashed, 0u) << name;
    return;
  }
  EXPECT_EQ(proven.error().code, "ASSET_HASH_MISMATCH") << name;
  EXPECT_EQ(proven.error().message, plain.error().message) << name;
  EXPECT_EQ(json::to_compact_string(proven.error().details), json::to_compact_string(plain.error().details))
      << name;
}

// Stored copies of `payload` to prove: equal, or off in a place a
// comparison in pieces must still see (a byte of its first or its last
// piece, one byte short or over). Payloads: a small one, and one of three
// comparison pieces.
struct StoredVariant {
  const char* name;
  // Takes its text by value, so a variant alters its own copy and the payload stays as it was for
  // the next one.
  std::string (*make)(std::string);
};
// One test picks the second entry by its index, so the order matters. Flipping bit 0x20 changes
// the case of a letter: "payload" becomes "pAyload" at the start and "payloAd" at the end, with
// the length unchanged.
constexpr StoredVariant stored_variants[] = {
    {"equal", [](std::string s) { return s; }},
    {"flipped at the start", [](std::string s) { return s[1] ^= 0x20, s; }},
    {"flipped at the end", [](std::string s) { return s[s.size() - 2] ^= 0x20, s; }},
    {"short", [](std::string s) { return s.pop_back(), s; }},
    {"long", [](std::string s) { return s + "!"; }},
};
std::vector<std::string> payloads_to_prove() {
  // This is 9437307 bytes, the odd 123 leaving a last piece that is not full. The letters repeat
  // every 23 bytes, which divides no power of two, so neighbouring blocks of such a size differ
  // and comparing the wrong block would show.
  std::string large(9 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  return {"payload", std::move(large)};
}

// Bytes this command read and hashed prove a stored copy equal to them
// without a second hash; any other stored copy is hashed and fails exactly
// as it does without them.
TEST(AssetVerification, HeldBytesProveAnEqualStoredCopyWithoutAHash) {
  for (const std::string& payload : payloads_to_prove()) {
    for (const StoredVariant& v : stored_variants) {
      Fixture f;
      AssetRef ref = f.stored(payload);
      testing::write_file(f.asset_file(ref.sha256), v.make(payload));
      // The result without a memo is taken from the same altered file first, as the yardstick for
      // both outcome and error text.
      const auto plain = verify_stored_asset(f.store, ref.sha256, ref.bytes);

      VerifiedDigests memo;
      const analysis::Bytes held(payload.begin(), payload.end());
      // No file is ever written at the input path used below, so a success can only come from the
      // held bytes and not from reading that path again.
      const analysis::FileStamp stamp{payload.size(), 1, 2, 3};
      memo.hold(f.home / "input", stamp, std::make_shared<const analysis::FileContents>(held, stamp),
                ref.sha256);
      expect_verified_as_without_memo(f, ref, memo, plain, v.name);
    }
  }
}

// A file this command hashed (its bytes not kept) proves a stored copy equal
// to it, read again beside it, without a second hash; any other stored copy,
// or any copy once that file changed, is hashed and fails as without it.
TEST(AssetVerification, AFileHashedEarlierProvesAnEqualStoredCopyWithoutAHash) {
  for (const std::string& payload : payloads_to_prove()) {
    for (bool source_changed_after : {false, true}) {  // the hashed file is rewritten after its digest
      for (const StoredVariant& v : stored_variants) {
        // A changed source proves nothing even when the stored copy equals it now.
        if (source_changed_after && v.make != stored_variants[1].make) continue;
        Fixture f;
        const std::string input = f.source("input.bin", payload);
        AssetRef ref = f.stored(payload);
        VerifiedDigests memo;
        auto digest = hash_file_verified(input, &memo);
        ASSERT_TRUE(digest) << v.name;
        ASSERT_EQ(digest->sha256, ref.sha256) << v.name;
        const std::string stored = v.make(payload);
        if (source_changed_after) {
          // The source now equals the stored copy byte for byte, but neither has the hash asked
          // for. A proof that compared the two files without checking that the source is still the
          // version hashed would wrongly succeed.
          testing::write_file(input, stored);
          // The flipped text has the same size, and a quick rewrite could fall within the
          // resolution of the file time, so the time is moved on to make the change visible.
          fs::last_write_time(input, fs::last_write_time(input) + std::chrono::seconds(2));
        }
        testing::write_file(f.asset_file(ref.sha256), stored);
        const auto plain = verify_stored_asset(f.store, ref.sha256, ref.bytes);

        expect_verified_as_without_memo(f, ref, memo, plain,
                                        source_changed_after ? "equal to a changed source" : v.name);
      }
    }
  }
}

// Held bytes are the bytes hashed, owned: a file rewritten in place since
// keeps them as they were, and a stored copy equal to what the file holds
// now is hashed, and refused.
TEST(AssetVerification, AnInputChangedSinceItsHashProvesNothing) {
  Fixture f;
  const std::string input = f.source("input.bin", "payload");
  AssetRef ref = f.stored("payload");
  VerifiedDigests memo;
  analysis::PlatformInputFiles files(&memo);
  // Unlike a plain file hash, this digest comes with the contents, and the memo holds them for the
  // comparison that follows.
  auto digest = analysis::remembered_file_digest(files, input, 1024);
  ASSERT_TRUE(digest);
  ASSERT_EQ(digest->sha256, ref.sha256);
  ASSERT_TRUE(digest->contents);
  EXPECT_TRUE(verify_stored_asset(f.store, ref.sha256, ref.bytes, &memo));

  {
    // Opening for both input and output keeps the file and its length; output alone would truncate
    // it. The inner block closes the stream before the time is set, since a later flush would set
    // the time again.
    std::fstream rewrite(input, std::ios::in | std::ios::out | std::ios::binary);
    rewrite.seekp(1);
    rewrite.put('A');
  }
  fs::last_write_time(input, fs::last_write_time(input) + std::chrono::seconds(2));
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(memo.held_bytes(ref.sha256)->data()), 7), "payload")
      << "held bytes are the ones hashed";
  testing::write_file(f.asset_file(ref.sha256), "pAyload");
  // The stored copy gets the same time as the changed input, and their bytes are equal too.
  // Likeness to the file on disk must not count as proof; only the held bytes may.
  fs::last_write_time(f.asset_file(ref.sha256), fs::last_write_time(input));
  const auto refused = verify_stored_asset(f.store, ref.sha256, ref.bytes, &memo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "ASSET_HASH_MISMATCH");
}

// The stored length of 7 fits the text "payload", which the closure test stores under this hash.
// That text is not gzip data and the closure still passes, so the check does not decode the
// payload.
std::string encoded_descriptor(std::string_view stored_sha) {
  return R"({"decodedBytes":3,"decodedSha256":")" + std::string(64, 'c') +
         R"(","encoding":"gzip","schema":"kelbrin.encoded-asset.v2","storedBytes":7,"storedSha256":")" +
         std::string(stored_sha) + "\"}";
}

TEST(AssetVerification, TypedClosures) {
  Fixture f;
  AssetRef payload = f.stored("payload", "compressed-payload");
  AssetRef descriptor = f.stored(encoded_descriptor(payload.sha256), "encoded-asset");
  AssetRef legacy = descriptor;
  // The same stored file is used under another kind. As "legacy" its content is not read as a
  // descriptor, so no payload is demanded.
  legacy.kind = "legacy";
  AssetRef with_dep = f.stored("dependent");
  with_dep.dependencies = {payload.sha256};
  AssetRef not_json = f.stored("{ not json", "analysis-input");
  // These inputs are stored as "data", so it is their schema text that brings on the section and
  // source checks. An empty fragments list satisfies the check; a section without the field does
  // not.
  AssetRef runtime_input = f.stored(
      R"({"schema":"kelbrin.analysis-input.v2","source":{"kind":"runtime"},"sections":[{"fragments":[]}]})",
      "data");
  AssetRef runtime_lacking = f.stored(
      R"({"schema":"kelbrin.analysis-input.v2","source":{"kind":"runtime"},"sections":[{}]})", "data");
  AssetRef disk_lacking = f.stored(R"({"schema":"kelbrin.analysis-input.v2","source":{"kind":"disk"}})", "data");
  AssetRef wrong_length = payload;
  wrong_length.bytes += 1;
  // Both the kind and the hash are invalid here, and the expected error shows that the kind is
  // looked at first.
  AssetRef unknown_kind = payload;
  unknown_kind.kind = "nope";
  unknown_kind.sha256 = "absent";

  struct Case {
    std::string name;
    std::vector<AssetRef> refs;
    std::string code;
    std::string message;
  };
  // An empty code stands for success. The dependency of with_dep is present in the store in both
  // of its rows, so what decides is whether the list passed in has an entry for it.
  const Case cases[] = {
      {"empty", {}, "", ""},
      {"descriptor with payload", {descriptor, payload}, "", ""},
      {"descriptor without payload",
       {descriptor},
       "ASSET_CLOSURE_INVALID",
       "immutable root has dependencies omitted from its typed closure"},
      {"descriptor kept as legacy", {legacy}, "", ""},
      {"dependency stored but not listed", {with_dep}, "ASSET_CLOSURE_INVALID",
       "every dependency needs a typed closure entry"},
      {"dependency listed", {with_dep, payload}, "", ""},
      {"analysis input that is not JSON", {not_json}, "", ""},
      {"runtime section without fragments declared", {runtime_input}, "", ""},
      {"runtime section lacking fragments", {runtime_lacking}, "ASSET_CLOSURE_INVALID",
       "runtime section lacks fragments"},
      {"disk input lacking its hash", {disk_lacking}, "ASSET_CLOSURE_INVALID", "disk input lacks SHA256"},
      {"length one too many", {wrong_length}, "ASSET_HASH_MISMATCH", "asset hash or length differs"},
      {"unknown kind before any file", {unknown_kind, payload}, "ASSET_KIND_UNKNOWN", ""},
  };
  for (const Case& c : cases) {
    auto result = verify_typed_asset_closure(f.store, c.refs);
    EXPECT_EQ(result ? "" : result.error().code, c.code) << c.name;
    if (!result && !c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }

  auto omitted = verify_typed_asset_closure(f.store, std::vector<AssetRef>{descriptor});
  // The declared list holds the hashes of the references passed in, here just the descriptor
  // itself, while the expected list holds what the descriptor's content names.
  EXPECT_EQ(json::to_compact_string(omitted.error().details),
            R"({"declared":[")" + descriptor.sha256 + R"("],"expected":[")" + payload.sha256 +
                R"("],"sha256":")" + descriptor.sha256 + "\"}");
  auto wrong = verify_typed_asset_closure(f.store, std::vector<AssetRef>{wrong_length});
  EXPECT_EQ(wrong.error().details.as_object().find("actualSha256")->as_string(), payload.sha256);

  // A flipped byte and a truncated file are both found.
  testing::write_file(f.asset_file(payload.sha256), "pAyload");
  EXPECT_EQ(verify_typed_asset_closure(f.store, std::vector<AssetRef>{payload}).error().code,
            "ASSET_HASH_MISMATCH");
  fs::resize_file(f.asset_file(payload.sha256), 3);
  EXPECT_EQ(verify_typed_asset_closure(f.store, std::vector<AssetRef>{payload}).error().code,
            "ASSET_HASH_MISMATCH");
}

}  // namespace
}  // namespace kelbrin::store

namespace kelbrin::store {
namespace {

// Works on parsed documents alone, with no store, so the hashes need only the right form and stand
// for no content.
TEST(AssetDocuments, ChecksBeyondTheCatalog) {
  const std::string a(64, 'a'), b(64, 'b');
  auto parse = [](const std::string& text) { return *json::parse_json(text); };
  auto binary = [&](std::string kind, std::string deps) {
    return parse(R"({"schema":"kelbrin.binary-asset.v2","reference":{"sha256":")" + a +
                 R"(","bytes":3,"kind":")" + kind + R"(","dependencies":[)" + deps + "]}}");
  };
  EXPECT_TRUE(check_binary_asset_document(binary("executable", "")));
  // The kind "data" is a registered one, but a binary asset document does not accept it. The next
  // line has an accepted kind and fails because a binary may not list dependencies.
  EXPECT_EQ(check_binary_asset_document(binary("data", "")).error().code, "ASSET_KIND_UNKNOWN");
  EXPECT_EQ(check_binary_asset_document(binary("module", "\"" + b + "\"")).error().code, "ASSET_CLOSURE_INVALID");

  auto bundle = [&](std::string assets, std::string files) {
    return parse(R"({"schema":"kelbrin.bundle.v2","files":[)" + files + R"(],"manifest":{"assets":[)" + assets +
                 "]}}");
  };
  const std::string ref_a = R"({"sha256":")" + a + R"(","bytes":1,"kind":"data","dependencies":[")" + b + "\"]}";
  // The files list has to hold the assets together with their dependencies, in whatever order: a
  // depends on b, so b and a pass. Leaving out b fails, and so does naming a when no asset calls
  // for it.
  EXPECT_TRUE(check_bundle_document(bundle(ref_a, "\"" + b + "\",\"" + a + "\"")));
  EXPECT_EQ(check_bundle_document(bundle(ref_a, "\"" + a + "\"")).error().code, "ASSET_CLOSURE_INVALID");
  EXPECT_EQ(check_bundle_document(bundle("", "\"" + a + "\"")).error().code, "ASSET_CLOSURE_INVALID");
  // An empty bundle is valid, since nothing is needed and nothing is listed.
  EXPECT_TRUE(check_bundle_document(bundle("", "")));
}

}  // namespace
}  // namespace kelbrin::store
