// The code-search documents carry the input's retained files: a file whose
// path has no UTF-8 form makes the whole document fail with JSON_INVALID
// instead of being written with replacement characters.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "analysis/code_xref.h"
#include "analysis/content_search.h"
#include "analysis/instruction_index.h"
#include "analysis/instruction_test_image.h"
#include "analysis/instruction_window.h"
#include "json/record_codecs.h"

namespace kelbrin::analysis {
namespace {

using testing::f2;
using testing::fixture_image;

AnalysisImage image_with_closure(std::filesystem::path file) {
  AnalysisImage image = fixture_image();
  image.input_closure = {InputFileIdentity{std::move(file), std::string(64, 'c')}};
  return image;
}

Result<json::Value> written_index(const AnalysisImage& image) {
  auto index = index_instructions(image, 100);
  if (!index) return std::unexpected(index.error());
  return analysis_index_to_value(*index);
}
Result<json::Value> written_window(const AnalysisImage& image) {
  auto window = inspect_instructions(image, f2, 64, 8);
  if (!window) return std::unexpected(window.error());
  return inspection_result_to_value(*window);
}
Result<json::Value> written_xrefs(const AnalysisImage& image) {
  auto xrefs = search_xrefs(image, 0x2000, 10);
  if (!xrefs) return std::unexpected(xrefs.error());
  return xref_search_result_to_value(*xrefs);
}
Result<json::Value> written_search(const AnalysisImage& image) {
  ContentSearchRequest request;
  request.patterns = {"c3"};
  request.max_hits = 10;
  auto found = search_content(image, request);
  if (!found) return std::unexpected(found.error());
  return content_search_result_to_value(*found);
}

TEST(InstructionDocumentPaths, PathWithoutUtf8FormFailsTheDocument) {
  const std::pair<const char*, std::function<Result<json::Value>(const AnalysisImage&)>> writers[] =
      {{"index", written_index},
       {"window", written_window},
       {"xrefs", written_xrefs},
       {"search", written_search}};
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    auto good = write(image_with_closure("inputs/Game.exe"));
    ASSERT_TRUE(good) << good.error().message;
    const json::Value& closure = *good->as_object().find("inputClosure");
    EXPECT_EQ(closure.as_array()[0].as_object().find("file")->as_string(), "inputs/Game.exe");

    auto bad = write(image_with_closure(std::filesystem::path(std::string("inputs/\xff.exe"))));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "JSON_INVALID");
    EXPECT_EQ(bad.error().message, json::path_not_utf8);
    EXPECT_TRUE(bad.error().details.is_null());
  }
}

}  // namespace
}  // namespace kelbrin::analysis
