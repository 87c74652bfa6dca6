#include "analysis/analysis_input_loader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

const std::string exe_sha(64, 'e');

std::string sha_of(const Bytes& b) { return sha256_hex_timed(b); }

json::Value fragment(std::uint32_t rva, std::uint32_t size, const std::string& file,
                     const std::string& sha, std::optional<std::uint64_t> offset = std::nullopt) {
  json::Value f =
      json::make_object({{"rva", rva}, {"size", size}, {"file", file}, {"sha256", sha}});
  if (offset) f.as_object().set("offset", *offset);
  return f;
}

json::Value section(const std::string& name, std::uint32_t rva, std::uint32_t size,
                    json::Array fragments, bool executable = false) {
  return json::make_object({{"name", name},
                            {"rva", rva},
                            {"size", size},
                            {"executable", executable},
                            {"fragments", json::Value(std::move(fragments))}});
}

json::Value runtime_section_manifest(json::Array sections, const std::string& capture = "cap-1") {
  return json::make_object({
      {"schema", "kelbrin.analysis-input.v2"},
      {"identity",
       json::make_object({{"product", "Game"}, {"buildKey", "b1"}, {"executableSha256", exe_sha}})},
      {"moduleName", "Game.exe"},
      {"moduleSha256", std::string(64, 'a')},
      {"source", json::make_object({{"kind", "runtime"},
                                    {"captureId", capture},
                                    {"processInstance", json::make_object({{"pid", 7}})},
                                    {"atomic", false},
                                    {"moduleBase", "0x7ff6a0000000"}})},
      {"sections", json::Value(std::move(sections))},
  });
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text = Bytes(0x100, 0);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>(i);
    files.put("/cap/text.bin", text);
    data = Bytes(0x40, 0xDD);
    files.put("/cap/data.bin", data);
  }
  void write(const std::string& path, const json::Value& manifest) {
    files.put_text(path, json::to_pretty_string(manifest));
  }
  Result<AnalysisImage> load(std::vector<std::filesystem::path> manifests,
                             const RetainedInputClosure* retained = nullptr) {
    return load_analysis_input(files, manifests, retained, catalog);
  }
  // Empty: the embedded catalog. The field-rule tests check the rules the
  // loader applies itself, behind the catalog, with a pass-through.
  CurrentAssetValidator catalog;
  static Result<void> pass(const json::Value&) { return {}; }
  void expect_error(const Result<AnalysisImage>& r, std::string_view code,
                    std::string_view message) {
    ASSERT_FALSE(r) << "expected " << code;
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
  }

  testing::MemoryFiles files;
  Bytes text, data;
};

TEST_F(LoaderTest, RuntimeCaptureSectionList) {
  write("/cap/m.json",
        runtime_section_manifest({section(
            ".text", 0x1000, 0x200, {fragment(0x1000, 0x100, "text.bin", sha_of(text))}, true)}));
  const auto input = load({"/cap/m.json"});
  ASSERT_TRUE(input) << display_error(input.error());
  ASSERT_EQ(input->sections.size(), 1u);
  const AnalysisSection& s = input->sections[0];
  EXPECT_EQ(s.known_ranges, (std::vector<RvaRange>{{0x1000, 0x1100}}));
  EXPECT_EQ(Bytes(s.bytes().begin(), s.bytes().begin() + 0x100), text);
  EXPECT_EQ(Bytes(s.bytes().begin() + 0x100, s.bytes().end()),
            Bytes(0x100, 0));  // uncovered bytes are zero
  EXPECT_FALSE(s.sha256_taken());  // digested only when asked
  EXPECT_EQ(s.sha256(), sha_of(testing::held_bytes(s)));
  EXPECT_EQ(s.file, "/cap/m.json");
  EXPECT_EQ(input->image_base, 0x7FF6A0000000u);
  EXPECT_EQ(input->sources.at(0).module_base, "0x7ff6a0000000");
  EXPECT_EQ(input->sources.at(0).capture_id, "cap-1");
  EXPECT_FALSE(input->section_table_complete);
  ASSERT_EQ(input->input_closure.size(), 2u);
  EXPECT_EQ(input->input_closure[0].file, "/cap/m.json");
  EXPECT_EQ(input->input_closure[1], (InputFileIdentity{"/cap/text.bin", sha_of(text)}));
}

TEST_F(LoaderTest, ModuleBaseOnlyFromText) {
  json::Value m = runtime_section_manifest({});
  m.find("source")->as_object().set("moduleBase", 0x7ff6a0000000ull);
  write("/cap/m.json", m);
  const auto input = load({"/cap/m.json"});
  ASSERT_TRUE(input) << display_error(input.error());
  EXPECT_FALSE(input->image_base.has_value());
  EXPECT_FALSE(input->sources[0].module_base.has_value());
  EXPECT_TRUE(input->sections.empty());
}

TEST_F(LoaderTest, ManifestCount) {
  write("/cap/m.json", runtime_section_manifest({}));
  expect_error(load({}), "ANALYSIS_INPUT_INVALID", "supply 1..16 manifests");
  expect_error(load(std::vector<std::filesystem::path>(17, "/cap/m.json")),
               "ANALYSIS_INPUT_INVALID", "supply 1..16 manifests");
  EXPECT_TRUE(load(std::vector<std::filesystem::path>(16, "/cap/m.json")));
}

TEST_F(LoaderTest, SectionAndFragmentFaults) {
  catalog = pass;
  const std::string t = sha_of(text);
  Bytes b47(47, 1), b48(48, 1);
  files.put("/cap/b47", b47);
  files.put("/cap/b48", b48);
  struct Case {
    const char* label;
    json::Value section;
    std::string_view code;  // empty = loads
    std::string_view message;
  };
  const Case cases[] = {
      {"top extent", section(".x", 0xFFFFE000, 0x1000, {}), "", ""},
      {"extent past 2^32-1", section(".x", 0xFFFFF000, 0x1000, {}), "INPUT_RANGE_INVALID",
       "section extent invalid"},
      {"section above 256 MiB", section(".x", 0, 268435457, {}), "INPUT_RANGE_INVALID",
       "section extent invalid"},
      {"agreeing overlap",
       section(
           ".t", 0x1000, 0x100,
           {fragment(0x1000, 0x80, "text.bin", t), fragment(0x1040, 0xC0, "text.bin", t, 0x40)}),
       "", ""},
      {"conflicting overlap",
       section(".t", 0x1000, 0x100,
               {fragment(0x1000, 0x80, "text.bin", t), fragment(0x1040, 0xC0, "text.bin", t)}),
       "INPUT_OVERLAP", "conflicting bytes"},
      {"fragment past section",
       section(".t", 0x1000, 0x100, {fragment(0x1000, 0x101, "text.bin", t)}),
       "INPUT_RANGE_INVALID", "fragment exceeds section"},
      {"fragment before section",
       section(".t", 0x1000, 0x100, {fragment(0xFFF, 0x10, "text.bin", t)}), "INPUT_RANGE_INVALID",
       "fragment exceeds section"},
      {"fragment overflow",
       section(".t", 0xFFFFFF00, 0xFF, {fragment(0xFFFFFFF0, 0x20, "text.bin", t)}),
       "INPUT_RANGE_INVALID", "fragment overflow"},
      {"fragment past 47-byte file",
       section(".t", 0x1000, 0x100, {fragment(0x1000, 32, "b47", sha_of(b47), 16)}),
       "INPUT_SIZE_MISMATCH", "fragment exceeds file"},
      {"fragment ends a 48-byte file",
       section(".t", 0x1000, 0x100, {fragment(0x1000, 32, "b48", sha_of(b48), 16)}), "", ""},
      {"offset overflow",
       section(".t", 0x1000, 0x100, {fragment(0x1000, 32, "b48", sha_of(b48), UINT64_MAX - 8)}),
       "INPUT_RANGE_INVALID", "offset overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write("/cap/m.json", runtime_section_manifest({c.section}));
    const auto input = load({"/cap/m.json"});
    if (c.code.empty()) {
      ASSERT_TRUE(input) << display_error(input.error());
    } else {
      expect_error(input, c.code, c.message);
    }
  }
  write("/cap/m.json",
        runtime_section_manifest({section(".t", 0x1000, 0x100,
                                          {fragment(0x1000, 0x80, "text.bin", t),
                                           fragment(0x1040, 0xC0, "text.bin", t, 0x40)})}));
  EXPECT_EQ(load({"/cap/m.json"})->sections[0].known_ranges,
            (std::vector<RvaRange>{{0x1000, 0x1100}}));
  // The catalog already refuses a section larger than 256 MiB.
  write("/cap/m.json", runtime_section_manifest({section(".x", 0, 268435457, {})}));
  catalog = {};
  EXPECT_EQ(load({"/cap/m.json"}).error().code, "SCHEMA_VALIDATION_FAILED");
}

TEST_F(LoaderTest, DocumentAndIdentityFaults) {
  files.put_text("/cap/bad.json", "{\"schema\": ");
  EXPECT_EQ(load({"/cap/bad.json"}).error().code, "JSON_INVALID");
  EXPECT_EQ(load({"/cap/none.json"}).error().code, "IO_ERROR");
  json::Value blank = runtime_section_manifest({});
  blank.as_object().set("moduleName", " \t");
  write("/cap/blank.json", blank);
  expect_error(load({"/cap/blank.json"}), "MODULE_IDENTITY_INVALID",
               "module name and exact SHA256 required");
  json::Value no_sections = runtime_section_manifest({});
  no_sections.as_object().erase("sections");
  write("/cap/no-sections.json", no_sections);
  EXPECT_EQ(load({"/cap/no-sections.json"}).error().code, "SCHEMA_VALIDATION_FAILED");
  catalog = pass;
  expect_error(load({"/cap/no-sections.json"}), "ANALYSIS_INPUT_INVALID", "sections required");
}

TEST_F(LoaderTest, MergesManifestsOfOneCapture) {
  const std::string t = sha_of(text);
  write("/cap/a.json",
        runtime_section_manifest(
            {section(".text", 0x1000, 0x200, {fragment(0x1000, 0x100, "text.bin", t)}, true)}));
  json::Value data_section =
      section(".data", 0x3000, 0x40, {fragment(0x3000, 0x40, "data.bin", sha_of(data))});
  data_section.as_object().set("protection", "r");
  write("/cap/b.json", runtime_section_manifest({data_section}));
  write("/cap/c.json",
        runtime_section_manifest(
            {section(".text", 0x1000, 0x200, {fragment(0x1100, 0x100, "text.bin", t)}, true)}));
  const auto input = load({"/cap/b.json", "/cap/a.json", "/cap/c.json"});
  ASSERT_TRUE(input) << display_error(input.error());
  ASSERT_EQ(input->sections.size(), 2u);
  EXPECT_EQ(input->sections[0].name, ".text");  // sorted by rva
  EXPECT_EQ(input->sections[0].known_ranges, (std::vector<RvaRange>{{0x1000, 0x1200}}));
  EXPECT_EQ(input->sections[0].sha256(), sha_of(testing::held_bytes(input->sections[0])));
  EXPECT_TRUE(input->sections[1].readonly);
  EXPECT_EQ(input->sources.size(), 1u);
  // Each manifest, then each newly read file; text.bin read once.
  std::vector<std::string> closure;
  for (const auto& e : input->input_closure) closure.push_back(e.file.string());
  EXPECT_EQ(closure, (std::vector<std::string>{"/cap/b.json", "/cap/data.bin", "/cap/a.json",
                                               "/cap/text.bin", "/cap/c.json"}));
}

TEST_F(LoaderTest, MergeRefusals) {
  const std::string t = sha_of(text);
  write("/cap/a.json",
        runtime_section_manifest(
            {section(".text", 0x1000, 0x200, {fragment(0x1000, 0x100, "text.bin", t)}, true)}));
  write("/cap/size.json", runtime_section_manifest({section(".text", 0x1000, 0x300, {}, true)}));
  write("/cap/other-capture.json", runtime_section_manifest({}, "cap-2"));
  json::Value other_build = runtime_section_manifest({}, "cap-2");
  other_build.find("identity")->as_object().set("buildKey", "b2");
  write("/cap/other-build.json", other_build);
  Bytes shifted = text;
  shifted[5] ^= 1;
  files.put("/cap/shifted.bin", shifted);
  write("/cap/conflict.json",
        runtime_section_manifest(
            {section(".text", 0x1000, 0x200,
                     {fragment(0x1000, 0x100, "shifted.bin", sha_of(shifted))}, true)}));
  expect_error(load({"/cap/a.json", "/cap/size.json"}), "INPUT_OVERLAP",
               "different section declarations");
  expect_error(load({"/cap/a.json", "/cap/other-capture.json"}), "INPUT_CAPTURE_MISMATCH",
               "disk/runtime or separate captures must be compared separately");
  expect_error(load({"/cap/a.json", "/cap/other-build.json"}), "INPUT_IDENTITY_MISMATCH",
               "different executable/module identities");
  expect_error(load({"/cap/a.json", "/cap/conflict.json"}), "INPUT_OVERLAP",
               "conflicting known bytes");
}

TEST_F(LoaderTest, SameManifestTwice) {
  write("/cap/a.json",
        runtime_section_manifest({section(
            ".text", 0x1000, 0x200, {fragment(0x1000, 0x100, "text.bin", sha_of(text))}, true)}));
  const int reads = files.reads;
  const auto input = load({"/cap/a.json", "/cap/a.json"});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->input_closure.size(), 3u);  // manifest, text.bin, manifest
  EXPECT_EQ(files.reads - reads, 3);           // the dependency is read once
}

TEST_F(LoaderTest, RawPeReference) {
  const Bytes pe = testing::build_pe(testing::sample_pe_layout());
  files.put("/disk/Sample.dll", pe);
  const std::string sha = sha_of(pe);
  json::Value m = json::make_object({
      {"schema", "kelbrin.analysis-input.v2"},
      {"identity",
       json::make_object({{"product", "Game"}, {"buildKey", "b1"}, {"executableSha256", exe_sha}})},
      {"moduleName", "Sample"},
      {"moduleSha256", sha},
      {"source", json::make_object({{"kind", "disk"}, {"file", "Sample.dll"}, {"sha256", sha}})},
  });
  write("/disk/m.json", m);
  const auto input = load({"/disk/m.json"});
  ASSERT_TRUE(input) << display_error(input.error());
  EXPECT_EQ(input->module_identity, (ModuleIdentity{"Sample", sha}));
  EXPECT_TRUE(input->section_table_complete);
  EXPECT_EQ(input->relocation_slots.size(), 2u);
  EXPECT_EQ(input->sections[0].file, "/disk/Sample.dll");
  ASSERT_EQ(input->input_closure.size(), 2u);
  EXPECT_EQ(input->input_closure[1].file, "/disk/Sample.dll");

  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  m.find("source")->as_object().set("sha256", upper);
  write("/disk/m.json", m);
  expect_error(load({"/disk/m.json"}), "INPUT_IDENTITY_MISMATCH", "disk module identity differs");
}

TEST_F(LoaderTest, DependencyResolution) {
  DependencyCache cache;
  std::vector<InputFileIdentity> closure;
  const std::string t = sha_of(text);
  // A file moved next to its manifest is still found.
  auto moved = resolve_manifest_dependency(files, "/cap/m.json", "sections/text.bin", t, nullptr,
                                           cache, closure);
  ASSERT_TRUE(moved) << display_error(moved.error());
  EXPECT_EQ(moved->path, "/cap/text.bin");
  auto absolute = resolve_manifest_dependency(files, "/cap/m.json", "/elsewhere/text.bin", t,
                                              nullptr, cache, closure);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(closure.size(), 1u);  // cached: nothing recorded twice

  std::string upper = t;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const auto mismatch =
      resolve_manifest_dependency(files, "/cap/m.json", "text.bin", upper, nullptr, cache, closure);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "INPUT_HASH_MISMATCH");
  EXPECT_EQ(mismatch.error().message, "/cap/text.bin");
  EXPECT_EQ(
      resolve_manifest_dependency(files, "/cap/m.json", "gone.bin", t, nullptr, cache, closure)
          .error()
          .code,
      "IO_ERROR");
}

TEST_F(LoaderTest, RetainedInputClosure) {
  const std::string t = sha_of(text);
  files.put("/store/aa/retained", text);
  files.make_directory("/store/dir");
  write("/cap/m.json",
        runtime_section_manifest(
            {section(".text", 0x1000, 0x200, {fragment(0x1000, 0x100, "vanished.bin", t)}, true)}));
  const RetainedInputClosure retained{{t, "/store/aa/retained"}};
  const auto input = load({"/cap/m.json"}, &retained);
  ASSERT_TRUE(input) << display_error(input.error());
  EXPECT_EQ(input->input_closure.at(1).file, "/store/aa/retained");

  const RetainedInputClosure empty;
  const auto missing = load({"/cap/m.json"}, &empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "INPUT_ASSET_MISSING");
  EXPECT_EQ(missing.error().message, "manifest dependency is not in the retained input closure");
  EXPECT_EQ(json::to_compact_string(missing.error().details),
            R"({"file":"vanished.bin","manifest":"/cap/m.json","sha256":")" + t + R"("})");

  const RetainedInputClosure directory{{t, "/store/dir"}};
  const auto not_file = load({"/cap/m.json"}, &directory);
  ASSERT_FALSE(not_file);
  EXPECT_EQ(not_file.error().message, "retained manifest dependency is missing");
  EXPECT_EQ(*not_file.error().details.find("retainedPath"), json::Value("/store/dir"));
}

}  // namespace
}  // namespace kelbrin::analysis
