// The runtime commands against a running test client, the built binary run
// as a process: the Windows Wow.exe under Wine answers every command from its
// known data and has its executable retained in the store; a recorded run
// replays after the client ended; the native ELF client has no PE image to
// prove, so every live session on it is refused and nothing is retained.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "live_client.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

const json::Value& member(const json::Value& value, std::string_view key) {
  static const json::Value null;
  const json::Value* found = value.find(key);
  EXPECT_NE(found, nullptr) << key << " in " << json::to_compact_string(value);
  return found ? *found : null;
}

std::string text_of(const json::Value& value) { return value.is_string() ? value.as_string() : ""; }

std::vector<std::string> address_list(const json::Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const json::Value& v : list.as_array()) {
    if (v.is_string()) out.push_back(v.as_string());
    else if (const json::Value* a = v.find("address"); a && a->is_string()) out.push_back(a->as_string());
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

/// Files retained in the scratch home's asset store.
std::vector<std::string> retained_assets(const Scratch& scratch) {
  std::vector<std::string> names;
  const fs::path folder = scratch.dir() / "home/assets/sha256";
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Writes over the first byte of the client's marker text (its read-only
// data) in place: the same path, the same file, the same headers.
bool write_marker_over_in_place(const fs::path& exe) {
  const std::size_t at = slurp(exe).find("KELBRIN-TEST-CLIENT-MARKER-5d1e");
  if (at == std::string::npos) return false;
  std::fstream file(exe, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.write("X", 1);
  return file.good();
}

// The client, the home and every document sit in one folder whose name is
// in four scripts: the paths the program builds from what the system or its
// store tells it (the client's modules, stored assets, captures) keep them.
class WineClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = client_.start(ClientKind::wine, scratch_.dir() / "client"); !why.empty())
      GTEST_SKIP() << why;
    pid_ = std::to_string(client_.target_pid());
  }

  /// Runs a runtime command on the held client, retaining into ./home.
  RunResult live(std::vector<std::string> args) const {
    args.insert(args.end(), {"--pid", pid_, "--home", "home", "--json"});
    return scratch_.run(args);
  }

  json::Value live_ok(const std::vector<std::string>& args) const {
    RunResult run = live(args);
    EXPECT_EQ(run.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << run.out
                             << run.err;
    return parsed(run);
  }

  /// The client's executable module as `target` reports it.
  json::Value client_module() const {
    json::Value target = live_ok({"target"});
    for (const json::Value& module : member(target, "modules").as_array()) {
      if (text_of(member(module, "name")) == client_.module_name()) return module;
    }
    ADD_FAILURE() << "no " << client_.module_name() << " in " << json::to_compact_string(target);
    return json::Value();
  }

  std::string hex(std::uint64_t v) const { return json::hex_address(v); }

  Scratch scratch_{four_scripts_name};
  LiveClient client_;
  std::string pid_;
};

TEST_F(WineClient, TargetsListsTheClientAndTargetRetainsItsExecutable) {
  json::Value targets = parsed(scratch_.run({"targets", "--json"}));
  bool listed = false;
  for (const json::Value& t : member(targets, "targets").as_array()) {
    if (member(t, "pid") == json::Value(std::uint64_t{client_.target_pid()})) {
      listed = true;
      EXPECT_EQ(text_of(member(t, "name")), "Wow.exe");
    }
  }
  EXPECT_TRUE(listed) << json::to_compact_string(targets);

  json::Value target = live_ok({"target"});
  const json::Value& identity = member(target, "identity");
  EXPECT_EQ(member(identity, "pid"), json::Value(std::uint64_t{client_.target_pid()}));
  const std::string exe_sha = text_of(member(identity, "executableSha256"));
  ASSERT_EQ(exe_sha.size(), 64u);
  // The path the system gives, in its own spelling, names the client's file.
  EXPECT_EQ(host_path(text_of(member(identity, "executablePath"))), scratch_.dir() / "client" / "Wow.exe");
  json::Value module = client_module();
  EXPECT_EQ(text_of(member(module, "executableSha256")), exe_sha);
  // Its modules are its PE images, not the loader's native libraries.
  for (const json::Value& m : member(target, "modules").as_array()) {
    const std::string name = text_of(member(m, "name"));
    const std::string suffix = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    EXPECT_TRUE(suffix == ".exe" || suffix == ".dll" || suffix == ".EXE" || suffix == ".DLL") << name;
  }
  // The executable is kept under its own digest, with its binary record.
  EXPECT_TRUE(contains(retained_assets(scratch_), exe_sha));
  // Retaining twice stores nothing new.
  const std::size_t before = retained_assets(scratch_).size();
  live_ok({"target"});
  EXPECT_EQ(retained_assets(scratch_).size(), before);
}

TEST_F(WineClient, QueryAnswersTheKnownDataAndReplaysAfterTheClientEnded) {
  json::Value module = client_module();
  const std::uint64_t base = parse_unsigned_text(text_of(member(module, "base"))).value_or(0);
  ASSERT_NE(base, 0u);
  const std::uint64_t scalars = client_.address("scalars");
  const std::uint64_t chain_root = client_.address("chainRoot");
  const std::string profile = json::to_pretty_string(*json::parse_json(
      R"({"schema":"kelbrin.profile.v2","id":"test-client","module":"Wow.exe","fields":{)"
      R"("u32":{"root":{"rva":")" + hex(scalars + 8 - base) + R"(","dereference":false},"type":"u32"},)"
      R"("chained":{"root":{"rva":")" + hex(chain_root - base) + R"(","dereference":true},)"
      R"("pointerChain":[{"offset":"0x8","dereference":true},{"offset":"0x10","dereference":false}],)"
      R"("type":"u32"}}})"));
  scratch_.write("client-profile.json", profile);

  json::Value answer = live_ok({"query", "--profile", "client-profile.json", "--record", "run.json"});
  EXPECT_EQ(json::to_compact_string(member(answer, "fields")), R"({"chained":12648430,"u32":3735928559})");
  RunResult recorded = live({"query", "--profile", "client-profile.json"});
  ASSERT_TRUE(client_.stop());
  // The recording answers alone, the client gone: the same fields.
  RunResult replay = scratch_.run(
      {"query", "--profile", "client-profile.json", "--replay", "run.json", "--json"});
  ASSERT_EQ(replay.status, 0) << replay.out;
  EXPECT_EQ(json::to_compact_string(member(parsed(replay), "fields")),
            json::to_compact_string(member(parsed(recorded), "fields")));
  // The session is gone with the client: a clear error.
  RunResult gone = live({"query", "--profile", "client-profile.json"});
  EXPECT_EQ(gone.status, 1);
}

TEST_F(WineClient, RecipeRunAnswersTheKnownDataOfItsOwnBuild) {
  json::Value module = client_module();
  const std::uint64_t base = parse_unsigned_text(text_of(member(module, "base"))).value_or(0);
  ASSERT_NE(base, 0u);
  const std::uint64_t scalars = client_.address("scalars");
  const std::uint64_t chain_root = client_.address("chainRoot");
  scratch_.write("client-profile.json", json::to_pretty_string(*json::parse_json(
      R"({"schema":"kelbrin.profile.v2","id":"test-client","module":"Wow.exe","fields":{)"
      R"("u32":{"root":{"rva":")" + hex(scalars + 8 - base) + R"(","dereference":false},"type":"u32"},)"
      R"("chained":{"root":{"rva":")" + hex(chain_root - base) + R"(","dereference":true},)"
      R"("pointerChain":[{"offset":"0x8","dereference":true},{"offset":"0x10","dereference":false}],)"
      R"("type":"u32"}}})")));
  json::Value saved = live_ok({"recipes", "save", "client-recipe", "--profile", "client-profile.json", "--build",
                               "test@1", "--product", "test-client"});
  ASSERT_NE(saved.find("revision"), nullptr) << json::to_compact_string(saved);

  json::Value answer = live_ok({"recipes", "run", "client-recipe", "--record", "recipe-run.json"});
  EXPECT_EQ(json::to_compact_string(member(member(answer, "result"), "fields")),
            R"({"chained":12648430,"u32":3735928559})");
  json::Value queried = live_ok({"query", "client-recipe", "--field", "u32"});
  EXPECT_EQ(json::to_compact_string(member(member(queried, "result"), "fields")), R"({"u32":3735928559})");
  ASSERT_TRUE(client_.stop());
  RunResult replay = scratch_.run({"recipes", "run", "client-recipe", "--replay", "recipe-run.json", "--home", "home",
                                   "--json"});
  ASSERT_EQ(replay.status, 0) << replay.out;
  EXPECT_EQ(member(parsed(replay), "result"), member(answer, "result"));

  // The recording explains its field, and becomes a regression case that
  // its replay passes.
  RunResult explained = scratch_.run({"explain", "--input", "recipe-run.json", "--field", "u32", "--json"});
  ASSERT_EQ(explained.status, 0) << explained.out << explained.err;
  EXPECT_EQ(member(member(parsed(explained), "result"), "readSuccess"), json::Value(true)) << explained.out;
  scratch_.write("case.json",
                 R"({"schema":"kelbrin.recipe-regression-case.v2","id":"live-case","recipeId":"client-recipe",)"
                 R"("scenario":{"label":"live","origin":"supplied"},"recording":{"file":"recipe-run.json"},)"
                 R"("expectations":[{"pointer":"/result/fields/u32","type":"u32","value":3735928559}]})");
  RunResult added = scratch_.run({"regressions", "add", "--recipe", "client-recipe", "--input", "case.json",
                                  "--home", "home", "--json"});
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  RunResult ran = scratch_.run({"regressions", "run", "--recipe", "client-recipe", "--out", "report.json",
                                "--home", "home", "--json"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(json::to_compact_string(member(parsed_text(scratch_.read("report.json")), "summary")),
            R"({"caseCount":1,"fail":0,"insufficientEvidence":0,"pass":1})");
}

TEST_F(WineClient, MemoryCommandsFindTheKnownDataAndSeeAMutation) {
  json::Value module = client_module();
  const std::uint64_t base = parse_unsigned_text(text_of(member(module, "base"))).value_or(0);
  const std::uint64_t size = member(module, "size").is_u64() ? member(module, "size").as_u64() : 0;
  ASSERT_NE(size, 0u);
  const std::string image_start = hex(base);
  const std::string image_end = hex(base + size);
  const std::uint64_t scalars = client_.address("scalars");
  const std::uint64_t chain_root = client_.address("chainRoot");
  const std::uint64_t chain_second = client_.address("chainValue") - 0x10;

  // The whole address space: every module it reads is retained on the way.
  json::Value found = live_ok({"memory", "find", "--text", "KELBRIN-TEST-CLIENT-MARKER-5d1e"});
  EXPECT_TRUE(contains(address_list(member(found, "matches")), hex(client_.address("marker"))))
      << json::to_compact_string(found).substr(0, 2000);
  EXPECT_GT(retained_assets(scratch_).size(), 2u);

  json::Value read = live_ok({"memory", "read", "--address", hex(scalars + 8), "--type", "u32"});
  EXPECT_NE(json::to_compact_string(read).find("3735928559"), std::string::npos)
      << json::to_compact_string(read);

  json::Value chain = live_ok({"memory", "chain", "--address", hex(chain_root), "--offset", "0",
                               "--offset", "8"});
  std::vector<std::string> hops = address_list(chain);
  ASSERT_EQ(hops.size(), 3u) << json::to_compact_string(chain);
  EXPECT_EQ(hops.back(), hex(chain_second));

  json::Value pointers = live_ok({"memory", "pointers", "--target", hex(chain_second), "--max-offset",
                                  "0", "--start", image_start, "--end", image_end});
  // chain_first.next, 8 bytes into the first node, points at the second.
  const std::uint64_t chain_first = parse_unsigned_text(hops[1]).value_or(0);
  EXPECT_TRUE(contains(address_list(member(pointers, "matches")), hex(chain_first + 8)))
      << json::to_compact_string(pointers);

  const std::string window_start = hex(scalars);
  const std::string window_end = hex(scalars + 0x40);
  live_ok({"memory", "scan", "--type", "u32", "--start", window_start, "--end", window_end,
           "--out", "round1.json"});
  live_ok({"memory", "snapshot", "--start", window_start, "--end", window_end, "--out", "a.json"});
  ASSERT_TRUE(client_.mutate());
  json::Value refined =
      live_ok({"memory", "refine", "--input", "round1.json", "--filter", "increased"});
  EXPECT_TRUE(contains(address_list(member(refined, "values")), hex(scalars + 8)))
      << json::to_compact_string(refined);
  live_ok({"memory", "snapshot", "--start", window_start, "--end", window_end, "--out", "b.json"});
  RunResult diff = scratch_.run({"memory", "diff", "--from", "a.json", "--to", "b.json", "--json"});
  ASSERT_EQ(diff.status, 0) << diff.out;
  std::vector<std::string> changed = address_list(member(parsed(diff), "differences"));
  EXPECT_FALSE(changed.empty());
  EXPECT_TRUE(contains(changed, hex(scalars + 8))) << diff.out;
}

TEST_F(WineClient, CaptureCopiesTheSectionsAndTheyCorroborateWithTheDiskFile) {
  // The session's default 30 s is no test of the copy: a loaded machine
  // running Wine may take longer.
  json::Value captured = live_ok(
      {"builds", "capture", "--out", "cap", "--build", "wow@test", "--duration-ms", "600000"});
  EXPECT_EQ(*captured.find("captureStopped"), json::Value(false)) << json::to_compact_string(captured);
  ASSERT_EQ(member(captured, "modules").as_array().size(), 1u);
  const fs::path folder = scratch_.dir() / "cap/Wow.exe";
  for (const char* file : {"Wow.exe.original", "disk.json", "manifest.json", "section-0.bin"})
    EXPECT_TRUE(fs::exists(folder / file)) << file;
  EXPECT_EQ(scratch_.read("cap/Wow.exe/Wow.exe.original"),
            slurp(host_path(text_of(member(member(captured, "process"), "executablePath")))));
  // The same path through its other name, one section only.
  json::Value dumped = live_ok({"analyze", "dump", "--out", "dump", "--build", "wow@test", "--module",
                                "Wow.exe", "--section", ".text", "--duration-ms", "600000"});
  EXPECT_EQ(member(dumped, "modules").as_array().size(), 1u);
  RunResult again = live({"builds", "capture", "--out", "cap", "--build", "wow@test"});
  EXPECT_EQ(run_error_code(again), "OUTPUT_EXISTS");
  // Never into the home's own store folders, as no output goes there.
  for (const char* inside : {"home/v2/cap", "home/assets/cap"}) {
    RunResult protected_folder = live({"builds", "capture", "--out", inside, "--build", "wow@test"});
    EXPECT_EQ(run_error_code(protected_folder), "OUTPUT_SOURCE_PROTECTED") << protected_folder.out;
    EXPECT_FALSE(fs::exists(scratch_.dir() / inside)) << inside;
  }
  // A capture that its read budget stops is archived and printed, and
  // exits 1: it is no complete capture.
  RunResult short_of_reads =
      live({"builds", "capture", "--out", "cap-short", "--build", "wow@test", "--max-reads", "2"});
  EXPECT_EQ(short_of_reads.status, 1) << short_of_reads.out << short_of_reads.err;
  const json::Value stopped = parsed(short_of_reads);
  EXPECT_EQ(member(stopped, "captureStopped"), json::Value(true)) << short_of_reads.out;
  ASSERT_EQ(member(stopped, "modules").as_array().size(), 1u) << short_of_reads.out;
  EXPECT_EQ(member(member(stopped, "modules").as_array()[0], "budgetStopped"), json::Value(true));

  // Every executable section read from the process equals the disk file's.
  json::Value manifest = *json::parse_json(scratch_.read("cap/Wow.exe/manifest.json"));
  std::size_t code_sections = 0;
  for (const json::Value& section : member(manifest, "sections").as_array()) {
    if (member(section, "executable") != json::Value(true)) continue;
    ++code_sections;
    const std::uint64_t rva = member(section, "rva").as_u64();
    const std::uint64_t size = member(section, "size").as_u64();
    RunResult corroborated = scratch_.run(
        {"analyze", "corroborate", "--source-manifest", "cap/Wow.exe/disk.json", "--target-manifest",
         "cap/Wow.exe/manifest.json", "--window", std::to_string(rva) + ":" + std::to_string(rva + size),
         "--kind", "dir64", "--home", "home", "--json"});
    ASSERT_EQ(corroborated.status, 0) << corroborated.out;
    const json::Value answer = parsed(corroborated);
    const json::Value& window = member(answer, "windows").as_array().at(0);
    EXPECT_EQ(member(window, "equal"), json::Value(true)) << corroborated.out.substr(0, 2000);
  }
  EXPECT_GT(code_sections, 0u);
}

// A client whose file on disk is replaced while it runs (a rebuild with the
// same layout, or another program) runs the image it started from: its
// identity is refused with the headers that differ, never taken from the
// new file, and nothing is retained.
TEST_F(WineClient, AReplacedExecutableIsRefusedNotHashedAsTheRunningBuild) {
  const fs::path exe = scratch_.dir() / "client" / "Wow.exe";
  std::string bytes = slurp(exe);
  ASSERT_GT(bytes.size(), 0x200u);
  const std::uint32_t nt = static_cast<std::uint8_t>(bytes[0x3C]) |
                           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[0x3D])) << 8;
  ASSERT_LT(nt + 12, bytes.size());
  bytes[nt + 8] = static_cast<char>(bytes[nt + 8] ^ 0x5A);  // the file header's timestamp
  const std::string original = slurp(exe);
  const fs::path fresh = scratch_.dir() / "client" / "Wow.exe.new";
  scratch_.write(fs::path("client") / "Wow.exe.new", bytes);
  fs::rename(fresh, exe);

  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"target"}, {"memory", "read", "--address", hex(client_.address("marker")), "--size", "4"}}) {
    RunResult run = live(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run_error_code(run), "MODULE_FILE_MISMATCH") << run.out;
    const json::Value answer = parsed(run);
    const json::Value* details = answer.find("error") ? member(answer, "error").find("details") : nullptr;
    ASSERT_NE(details, nullptr) << run.out;
    EXPECT_NE(json::to_compact_string(member(*details, "differences")).find("timeDateStamp"),
              std::string::npos) << run.out;
    EXPECT_FALSE(text_of(member(*details, "nextAction")).empty());
  }
  EXPECT_TRUE(retained_assets(scratch_).empty());

  // The very bytes again, as a new file: the same module, on Linux (whose
  // map marks the file the process mapped as replaced) as on Windows. Its
  // sections are compared with the image's, and the file is kept.
  scratch_.write(fs::path("client") / "Wow.exe.new", original);
  fs::rename(fresh, exe);
  RunResult again = live({"target"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find(sha256_hex(original)), std::string::npos) << again.out;
}

// A client started from a folder whose executable path is past the 259
// characters of a short Windows path: the system's module listing cuts such
// paths, and the program asks for the whole one.
TEST_F(WineClient, AClientInAFolderPastTheShortPathLimitIsQueriedCapturedAndRun) {
  fs::path folder = scratch_.dir();
  for (int i = 0; i < 3; ++i) folder /= "long folder " + std::string(80, char('a' + i));
  LiveClient client;
  if (std::string why = client.start(ClientKind::wine, folder); !why.empty()) GTEST_SKIP() << why;
  const fs::path exe = folder / "Wow.exe";
  ASSERT_GE(program_path(exe).size(), 260u);
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--pid", std::to_string(client.target_pid()), "--home", "home", "--json"});
    RunResult result = scratch_.run(args);
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.out << result.err;
    return parsed(result);
  };

  const json::Value target = run({"target"});
  const std::string sha = text_of(member(member(target, "identity"), "executableSha256"));
  EXPECT_EQ(sha.size(), 64u) << json::to_compact_string(target);
  EXPECT_EQ(host_path(text_of(member(member(target, "identity"), "executablePath"))), exe);
  std::uint64_t base = 0;
  for (const json::Value& module : member(target, "modules").as_array()) {
    if (text_of(member(module, "name")) != client.module_name()) continue;
    EXPECT_EQ(host_path(text_of(member(module, "path"))), exe) << json::to_compact_string(module);
    EXPECT_EQ(text_of(member(module, "executableSha256")), sha);
    base = parse_unsigned_text(text_of(member(module, "base"))).value_or(0);
  }
  ASSERT_NE(base, 0u) << json::to_compact_string(target);

  scratch_.write("long-profile.json",
                 R"({"schema":"kelbrin.profile.v2","id":"test-client","module":"Wow.exe","fields":{)"
                 R"("u32":{"root":{"rva":")" +
                     hex(client.address("scalars") + 8 - base) + R"(","dereference":false},"type":"u32"}}})");
  EXPECT_EQ(json::to_compact_string(member(run({"query", "--profile", "long-profile.json"}), "fields")),
            R"({"u32":3735928559})");
  const json::Value captured = run({"builds", "capture", "--out", "cap", "--build", "wow@long", "--duration-ms",
                                    "600000"});
  EXPECT_EQ(member(captured, "modules").as_array().size(), 1u) << json::to_compact_string(captured);
  run({"recipes", "save", "long-recipe", "--profile", "long-profile.json", "--build", "test@1", "--product",
       "test-client"});
  const json::Value answer = run({"recipes", "run", "long-recipe"});
  EXPECT_EQ(json::to_compact_string(member(member(answer, "result"), "fields")), R"({"u32":3735928559})");
  EXPECT_TRUE(client.stop());
}

// A file written over in place (the same path, the same file, the same
// headers: only its read-only data changed) is no more the running image
// than a replaced one; under Wine its header page even shows the new bytes.
// Its sections are compared with the image's, and the session is refused
// naming the section. A file deleted under the client is refused the same
// way, never read as an IO error.
TEST_F(WineClient, AnExecutableWrittenOverInPlaceOrDeletedIsRefused) {
  const fs::path exe = scratch_.dir() / "client" / "Wow.exe";
  ASSERT_TRUE(write_marker_over_in_place(exe));
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"target"}, {"memory", "read", "--address", hex(client_.address("marker")), "--size", "4"}}) {
    RunResult run = live(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run_error_code(run), "MODULE_FILE_MISMATCH") << run.out;
    const json::Value answer = parsed(run);
    const json::Value* details = answer.find("error") ? member(answer, "error").find("details") : nullptr;
    ASSERT_NE(details, nullptr) << run.out;
    const std::string listed = json::to_compact_string(member(*details, "differences"));
    EXPECT_NE(listed.find("\"field\":\"section .rdata\""), std::string::npos) << run.out;
    EXPECT_EQ(host_path(text_of(member(*details, "path"))), exe) << run.out;
  }
  EXPECT_TRUE(retained_assets(scratch_).empty());

  fs::remove(exe);
  RunResult gone = live({"target"});
  EXPECT_EQ(run_error_code(gone), "MODULE_FILE_MISMATCH") << gone.out << gone.err;
  const json::Value answer = parsed(gone);
  const json::Value* error = answer.find("error");
  ASSERT_NE(error, nullptr) << gone.out;
  EXPECT_NE(text_of(member(*error, "message")).find("gone from disk"), std::string::npos) << gone.out;
  EXPECT_EQ(host_path(text_of(member(member(*error, "details"), "path"))), exe) << gone.out;
}

// A client linked page-aligned: Wine maps its sections from the file itself,
// so once that file is written over in place (another build of the same
// layout), every page the process did not write shows the new bytes and
// matches the file, beside the data the process wrote from the old build.
// The session is refused, never answered from the mix; `builds capture`,
// which could only capture that mix, is refused the same way.
TEST(WineAlignedClient, AnExecutableItsSectionsAreMappedFromWrittenOverInPlaceIsRefused) {
  Scratch scratch;
  LiveClient client;
  if (std::string why = client.start(ClientKind::wine_page_aligned, scratch.dir() / "client"); !why.empty())
    GTEST_SKIP() << why;
  const std::string pid = std::to_string(client.target_pid());
  auto live = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--pid", pid, "--home", "home", "--json"});
    return scratch.run(args);
  };
  const fs::path exe = scratch.dir() / "client" / "Wow.exe";
  const std::string bytes = slurp(exe);
  const std::uint32_t nt = static_cast<std::uint8_t>(bytes[0x3C]) |
                           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[0x3D])) << 8;
  ASSERT_LT(nt + 0x40, bytes.size());
  // The optional header's FileAlignment.
  EXPECT_EQ(std::string_view(bytes).substr(nt + 24 + 36, 4), std::string_view("\0\x10\0\0", 4));
  const RunResult before = live({"target"});
  ASSERT_EQ(before.status, 0) << before.out << before.err;

  ASSERT_TRUE(write_marker_over_in_place(exe));
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"target"},
           {"memory", "read", "--address", json::hex_address(client.address("marker")), "--size", "4"},
           {"builds", "capture", "--out", "cap", "--build", "wow@aligned"}}) {
    RunResult run = live(args);
    EXPECT_EQ(run.status, 1) << args[0] << ": " << run.out << run.err;
    EXPECT_EQ(run_error_code(run), "MODULE_FILE_MISMATCH") << run.out;
    const json::Value answer = parsed(run);
    const json::Value* error = answer.find("error");
    ASSERT_NE(error, nullptr) << run.out;
    const json::Value* details = error->find("details");
    ASSERT_NE(details, nullptr) << run.out;
    EXPECT_EQ(host_path(text_of(member(*details, "path"))), exe) << run.out;
    // The way on names no command that would refuse the same way.
    EXPECT_EQ(text_of(member(*details, "nextAction")).find("builds capture"), std::string::npos) << run.out;
  }
  // Only the build it started from was kept, by the session before the write.
  EXPECT_EQ(retained_assets(scratch), std::vector<std::string>{sha256_hex(bytes)});
  EXPECT_TRUE(client.stop());
}

TEST(NativeClient, AnElfClientHasNoImageToProveSoLiveSessionsAreRefused) {
  LiveClient client;
  if (std::string why = client.start(ClientKind::native); !why.empty()) GTEST_SKIP() << why;
  Scratch scratch;
  const std::string pid = std::to_string(client.pid());
  // `targets` lists it by name; every session on it fails at opening, when
  // the executable is proven, before anything is read or retained.
  json::Value targets = parsed(scratch.run({"targets", "--json"}));
  EXPECT_NE(json::to_compact_string(targets).find("\"WowClassic.exe\""), std::string::npos);
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"target"}, {"memory", "read", "--address", "0x10000"}, {"memory", "regions"}}) {
    args.insert(args.end(), {"--pid", pid, "--home", "home", "--json"});
    RunResult run = scratch.run(args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_FALSE(run_error_code(run).starts_with("(no error)"));
  }
  EXPECT_TRUE(retained_assets(scratch).empty());
}

}  // namespace
}  // namespace kelbrin::e2e
