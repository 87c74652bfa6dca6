// The live module capture over a memory fixture whose module file is the
// committed PE fixture program: the folder it writes, the fragments and
// failures of its reads, its stops, the refused module names, the operation
// and build record it keeps, and a replay that leaves events unconsumed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_test_files.h"
#include "cli/runtime/capture_folder.h"
#include "cli/runtime/capture_recovery.h"
#include "cli/read_inputs.h"
#include "cli/runtime/live_capture.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory/session_operations.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/store.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

using test_files::fixture_program;
using test_files::slurp;
constexpr std::uint64_t image_base = 0x140000000;
// The program's .text: 0x90 bytes at RVA 0x1000, at file offset 0x400.
constexpr std::uint64_t text_rva = 0x1000;
constexpr std::uint64_t text_size = 0x90;
constexpr std::uint64_t text_file_offset = 0x400;


json::Value read_json(const fs::path& path) { return *json::parse_json(slurp(path)); }

json::Value module_entry(const std::string& name, const std::string& sha) {
  return json::make_object({{"name", name}, {"base", json::hex_address(image_base)}, {"size", 0x9000},
                            {"path", fixture_program}, {"executableSha256", sha}});
}

class LiveCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KELBRIN_BINARY_DIR) / "tests/live-capture-tmp" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    program_bytes_ = slurp(fixture_program);
    sha_ = sha256_hex(program_bytes_);
  }
  // The files a command read are remembered per command; these tests are
  // commands run in one process.
  void TearDown() override {
    forget_read_inputs();
    fs::remove_all(dir_);
  }

  /// A fixture holding the program's .text bytes only, with these modules.
  runtime::MemorySession fixture_session(std::vector<json::Value> modules,
                                         runtime::SessionLimits limits = {}) {
    json::Value document = json::make_object(
        {{"schema", "kelbrin.memory-fixture.v2"},
         {"identity", json::make_object({{"pid", 4242}, {"instance", "4242:1"}, {"alive", true}})},
         {"modules", json::Value(json::Array(modules.begin(), modules.end()))},
         {"segments", json::Value(json::Array{json::make_object(
                          {{"address", json::hex_address(image_base + text_rva)},
                           {"dataHex", hex_encode(program_bytes_.substr(text_file_offset, text_size))}})})}});
    auto source = runtime::load_memory_fixture(document);
    EXPECT_TRUE(source) << source.error().message;
    return runtime::MemorySession(std::move(*source), limits);
  }

  CommandInvocation capture_invocation(std::initializer_list<std::pair<std::string, std::string>> more,
                                       std::string out = "out") {
    CommandInvocation invocation;
    invocation.path = "builds capture";
    invocation.options["home"] = {(dir_ / "home").string()};
    invocation.options["exe"] = {fixture_program};
    invocation.options["build"] = {"wow@1.0"};
    invocation.options["operation-id"] = {"capture-1"};
    if (!out.empty()) invocation.options["out"] = {(dir_ / out).string()};
    for (const auto& [id, value] : more) invocation.options[id] = {value};
    return invocation;
  }

  store::Store store() { return *store::open_store((dir_ / "home").string()); }

  fs::path dir_;
  std::string program_bytes_;
  std::string sha_;
};

TEST(CaptureFolder, FileSafeNamesAndFragmentMerge) {
  const std::pair<std::string, std::string> names[] = {
      {"Wow.exe", "Wow.exe"}, {"my module+x.dll", "my_module_x.dll"}, {"", ""},
      {"Gr\xC3\xBC\xC3\x9F" "e.dll", "Gr__e.dll"}, {"a\xE2\x9C\x93" "b", "a_b"}, {"../x", ".._x"}, {"a\x80z", "a_z"}};
  for (const auto& [name, safe] : names) EXPECT_EQ(capture::file_safe_module_name(name), safe) << name;
  for (std::string_view unusable : {"", ".", "..", "..."}) EXPECT_TRUE(capture::is_unusable_folder_name(unusable));
  for (std::string_view usable : {"a", ".a", "_", "..b"}) EXPECT_FALSE(capture::is_unusable_folder_name(usable));
  EXPECT_EQ(capture::section_file_name(3), "section-3.bin");

  using F = capture::Fragment;
  // Whole pages fold into one run; a gap in the image or in the file starts a new one.
  std::vector<F> merged = capture::merge_fragments(
      {{0x1000, 4096, 0}, {0x2000, 4096, 4096}, {0x3000, 1280, 8192}, {0x5000, 16, 9472}, {0x5010, 16, 9500}});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].size, 9472u);
  EXPECT_EQ(merged[1].rva, 0x5000u);
  EXPECT_EQ(merged[2].offset, 9500u);
}

TEST_F(LiveCapture, WritesTheModuleFolderOperationAndBuildRecord) {
  runtime::MemorySession session = fixture_session({module_entry("Wow.exe", sha_)});
  Result<json::Value> result = capture_live_modules(capture_invocation({}), session);
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;

  const fs::path folder = fs::canonical(dir_ / "out") / "Wow.exe";
  EXPECT_EQ(slurp(folder / "Wow.exe.original"), program_bytes_);
  EXPECT_EQ(slurp(folder / "section-0.bin"), program_bytes_.substr(text_file_offset, text_size));
  json::Value disk = read_json(folder / "disk.json");
  EXPECT_EQ(json::to_compact_string(*disk.find("source")),
            R"({"file":"Wow.exe.original","kind":"disk","sha256":")" + sha_ + R"("})");
  json::Value manifest = read_json(folder / "manifest.json");
  const json::Array& sections = manifest.find("sections")->as_array();
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(json::to_compact_string(*sections[0].find("fragments")),
            R"([{"file":"section-0.bin","offset":0,"rva":4096,"sha256":")" +
                sha256_hex(program_bytes_.substr(text_file_offset, text_size)) + R"(","size":144}])");
  // Unreadable sections are recorded as incomplete reads and reading went on.
  const json::Value* capture = manifest.find("metadata")->find("capture");
  EXPECT_FALSE(capture->find("failures")->as_array().empty());
  EXPECT_EQ(*capture->find("budgetStopped"), json::Value(false));
  EXPECT_EQ(*manifest.find("source")->find("moduleBase"), json::Value("0x140000000"));
  EXPECT_EQ(sections.size(), manifest.find("metadata")->find("declaredDomains")->as_array().size());

  EXPECT_EQ(*result->find("captureStopped"), json::Value(false));
  EXPECT_TRUE(result->find("uncapturedModules")->as_array().empty());
  ASSERT_EQ(result->find("modules")->as_array().size(), 1u);

  store::Store s = store();
  auto operation = store::read_operation(s, "capture-1");
  ASSERT_TRUE(operation) << operation.error().message;
  EXPECT_EQ(operation->state, "complete");
  EXPECT_EQ(operation->kind, "build-capture");
  EXPECT_EQ(*operation->data.find("record"), *result);
  EXPECT_TRUE(operation->data.find("missingFiles")->as_array().empty());
  EXPECT_TRUE(std::any_of(operation->assets.begin(), operation->assets.end(),
                          [&](const AssetRef& a) { return a.kind == "runtime-manifest"; }));
  auto record = store::read_record(s, "build", "capture-1");
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->data, *result);
  // Every file of the folder is an asset of the store.
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_TRUE(fs::exists(fs::path(s.root()) / "assets/sha256" / sha256_hex(slurp(entry.path()))))
        << entry.path();
  }
}

TEST_F(LiveCapture, SectionFilterPiecesAreExactNames) {
  runtime::MemorySession session = fixture_session({module_entry("Wow.exe", sha_)});
  ASSERT_TRUE(capture_live_modules(capture_invocation({{"section", ".text, .rdata"}}), session));
  const fs::path folder = fs::canonical(dir_ / "out") / "Wow.exe";
  json::Value manifest = read_json(folder / "manifest.json");
  ASSERT_EQ(manifest.find("sections")->as_array().size(), 1u);
  EXPECT_TRUE(fs::exists(folder / "section-0.bin"));
  EXPECT_FALSE(fs::exists(folder / "section-2.bin"));
  EXPECT_EQ(*manifest.find("metadata")->find("capture")->find("sectionFilter"), json::Value(".text, .rdata"));
}

TEST_F(LiveCapture, ABudgetStopEndsTheModuleAndTheCapture) {
  runtime::SessionLimits limits;
  limits.maxReads = 1;
  runtime::MemorySession session =
      fixture_session({module_entry("Wow.exe", sha_), module_entry("Other.dll", sha_)}, limits);
  Result<json::Value> result = capture_live_modules(capture_invocation({}), session);
  // `--all` is off: only Wow.exe was requested. One read admitted, the next refused.
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result->find("captureStopped"), json::Value(true));
  const json::Value& summary = result->find("modules")->as_array().at(0);
  EXPECT_EQ(*summary.find("budgetStopped"), json::Value(true));
  json::Value manifest = read_json(fs::canonical(dir_ / "out") / "Wow.exe/manifest.json");
  const json::Array& sections = manifest.find("sections")->as_array();
  ASSERT_GT(sections.size(), 2u);
  EXPECT_EQ(sections[0].find("fragments")->as_array().size(), 1u);
  for (std::size_t i = 1; i < sections.size(); ++i) EXPECT_TRUE(sections[i].find("fragments")->as_array().empty());
}

TEST_F(LiveCapture, UnsafeAndCollidingModuleNamesAreRefusedBeforeWriting) {
  {
    runtime::MemorySession session = fixture_session({module_entry("..", sha_)});
    Result<json::Value> result = capture_live_modules(capture_invocation({{"module", ".."}}, "dots"), session);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->find("errors")->as_array().size(), 1u);
    EXPECT_EQ(*result->find("errors")->as_array()[0].find("code"), json::Value("MODULE_NAME_UNSAFE"));
    EXPECT_TRUE(fs::is_empty(dir_ / "dots"));
    EXPECT_FALSE(fs::exists(dir_ / "...original"));
  }
  runtime::MemorySession session =
      fixture_session({module_entry("a+b.dll", sha_), module_entry("a_b.dll", sha_)});
  CommandInvocation all = capture_invocation({{"operation-id", "capture-2"}}, "pair");
  all.flags.insert("all");
  Result<json::Value> result = capture_live_modules(all, session);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->find("modules")->as_array().size(), 1u);
  EXPECT_EQ(*result->find("errors")->as_array()[0].find("code"), json::Value("MODULE_FOLDER_TAKEN"));
  EXPECT_EQ(json::to_compact_string(*result->find("uncapturedModules")), R"(["a_b.dll"])");
  EXPECT_EQ(slurp(fs::canonical(dir_ / "pair") / "a_b.dll/a_b.dll.original"), program_bytes_);
}

TEST_F(LiveCapture, PreparationErrorsComeBeforeAnythingIsCreated) {
  struct Case {
    CommandInvocation invocation;
    std::string code;
  };
  CommandInvocation mismatch = capture_invocation({{"exe-sha256", std::string(64, 'a')}}, "");
  fs::create_directories(dir_ / "taken");
  const Case cases[] = {
      {capture_invocation({}, ""), "OUTPUT_REQUIRED"},
      {capture_invocation({}, "taken"), "OUTPUT_EXISTS"},
      {mismatch, "EXE_HASH_MISMATCH"},
      {capture_invocation({{"module", "Absent.dll"}}), "MODULE_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    runtime::MemorySession session = fixture_session({module_entry("Wow.exe", sha_)});
    Result<json::Value> result = capture_live_modules(c.invocation, session);
    ASSERT_FALSE(result) << c.code;
    EXPECT_EQ(result.error().code, c.code);
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "home"));
}

// A capture stopped before it wrote anything leaves its folder empty: the
// refusal of the next run names that folder and says it is empty.
TEST_F(LiveCapture, ATakenFolderIsNamedAndAnEmptyOneSaysSo) {
  fs::create_directories(dir_ / "left-empty");
  fs::create_directories(dir_ / "full");
  std::ofstream(dir_ / "full" / "manifest.json") << "{}";
  for (const auto& [folder, empty] : {std::pair{"left-empty", true}, std::pair{"full", false}}) {
    SCOPED_TRACE(folder);
    runtime::MemorySession session = fixture_session({module_entry("Wow.exe", sha_)});
    Result<json::Value> result = capture_live_modules(capture_invocation({}, folder), session);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "OUTPUT_EXISTS");
    const std::string path = (dir_ / folder).string();
    EXPECT_NE(result.error().message.find(path), std::string::npos) << result.error().message;
    EXPECT_EQ(*result.error().details.find("path"), json::Value(path));
    EXPECT_EQ(*result.error().details.find("emptyFolder"), json::Value(empty));
    EXPECT_NE(result.error().details.find("nextAction")->as_string().find(path), std::string::npos);
  }
}

TEST_F(LiveCapture, AReplayWithEventsLeftFailsWithTheCaptureInItsDetails) {
  runtime::MemorySession recorded = fixture_session({module_entry("Wow.exe", sha_)});
  recorded.start_recording();
  ASSERT_TRUE(capture_live_modules(capture_invocation({}, "first"), recorded));
  auto recording = runtime::session_recording(recorded);
  ASSERT_TRUE(recording && *recording);
  runtime::Recording longer = **recording;
  runtime::RecordedEvent extra = longer.events.back();
  extra.sequence = longer.events.size();
  longer.events.push_back(extra);
  auto replay = runtime::open_recording_replay(std::move(longer));
  ASSERT_TRUE(replay) << replay.error().message;
  runtime::MemorySession session(std::move(*replay), runtime::SessionLimits{});
  Result<json::Value> result =
      capture_live_modules(capture_invocation({{"operation-id", "capture-2"}}, "second"), session);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "REPLAY_EVENTS_REMAIN");
  const json::Value* capture = result.error().details.find("capture");
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->find("modules")->as_array().size(), 1u);
  // The capture itself is finished and kept.
  EXPECT_EQ(store::read_operation(store(), "capture-2")->state, "complete");
}

// An interrupted capture is the finished one's operation under a new id,
// without its result, in a state before "complete".
TEST_F(LiveCapture, RecoveryCompletesAnInterruptedCaptureFromItsFolder) {
  runtime::MemorySession session = fixture_session({module_entry("Wow.exe", sha_)});
  ASSERT_TRUE(capture_live_modules(capture_invocation({}), session));
  store::Store s = store();
  store::PersistentOperation finished = *store::read_operation(s, "capture-1");

  store::PersistentOperation other = finished;
  other.kind = "build-import";
  EXPECT_EQ(recover_build_capture(s, other).error().code, "OPERATION_KIND_INVALID");
  // A complete one answers its stored record.
  EXPECT_EQ(*recover_build_capture(s, finished), *finished.data.find("record"));

  store::PersistentOperation interrupted = finished;
  interrupted.id = "capture-3";
  interrupted.state = "assets-ready";
  interrupted.data.as_object().erase("record");
  Result<json::Value> value = recover_build_capture(s, interrupted);
  ASSERT_TRUE(value) << value.error().code << ": " << value.error().message;
  EXPECT_EQ(*value->find("captureInterrupted"), json::Value(true));
  EXPECT_EQ(*value->find("captureId"), json::Value("capture-3"));
  EXPECT_EQ(*value->find("modules"), *finished.data.find("modules"));
  EXPECT_EQ(*value->find("nextAction"), json::Value("Start a new live capture to obtain unrecorded pages"));
  store::PersistentOperation recovered = *store::read_operation(s, "capture-3");
  EXPECT_EQ(recovered.state, "complete");
  // The manifest found in the folder is archived under the capture's own role.
  EXPECT_TRUE(std::any_of(recovered.assets.begin(), recovered.assets.end(), [](const AssetRef& a) {
    return a.kind == "runtime-manifest" && a.path == std::optional<std::string>("manifest.json");
  }));
  EXPECT_EQ(store::read_record(s, "build", "capture-3")->data, *value);

  // With the result kept, the record is that result.
  store::PersistentOperation kept = finished;
  kept.id = "capture-4";
  kept.state = "assets-pending";
  EXPECT_EQ(*recover_build_capture(s, kept), *finished.data.find("record"));

  // A folder that is a file cannot be listed; an input gone with no asset is reported.
  store::PersistentOperation bad_folder = interrupted;
  bad_folder.id = "capture-5";
  bad_folder.data.as_object().set("directory", fixture_program);
  EXPECT_EQ(recover_build_capture(s, bad_folder).error().code, "IO_ERROR");
  store::PersistentOperation missing = interrupted;
  missing.id = "capture-6";
  missing.data.as_object().set("directory", json::Value());
  json::Array inputs = missing.data.find("inputs")->as_array();
  inputs.push_back(json::make_object({{"source", (dir_ / "gone.bin").string()}, {"kind", "runtime-bytes"},
                                      {"path", "gone.bin"}, {"dependencies", json::Value(json::Array{})},
                                      {"expectedSha256", json::Value()}}));
  missing.data.as_object().set("inputs", json::Value(std::move(inputs)));
  Result<json::Value> report = recover_build_capture(s, missing);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(json::to_compact_string(*report),
            R"({"archived":false,"missingFiles":[")" + (dir_ / "gone.bin").string() +
                R"("],"operationId":"capture-6"})");
  EXPECT_FALSE(store::read_record(s, "build", "capture-6"));
}

}  // namespace
}  // namespace kelbrin::cli
