#include "legacy/capture_paths.h"

#include <gtest/gtest.h>

#include "legacy/legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using test::at;
using test::doc;

TEST(LegacyCapturePaths, MakesEveryRelativeFileAbsolute) {
  struct Case {
    const char* document_path;
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {R"(C:\caps\run1\capture.json)", "section-text.bin", R"(C:\caps\run1\section-text.bin)"},
      {R"(C:\caps\run1\capture.json)", R"(D:\data\text.bin)", R"(D:\data\text.bin)"},
      {R"(C:\caps\run1\capture.json)", R"(\\server\share\t.bin)", R"(\\server\share\t.bin)"},
      {"/tmp/caps/capture.json", "text.bin", "/tmp/caps/text.bin"},
      {"/tmp/caps/capture.json", "/data/text.bin", "/data/text.bin"},
      {"/capture.json", "text.bin", "/text.bin"},
      {"capture.json", "text.bin", "text.bin"},
      {R"(C:\capture.json)", "t.bin", R"(C:\t.bin)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document_path);
    json::Value document = json::make_object(
        {{"file", c.file},
         {"sections", json::Array{json::make_object({{"file", c.file}, {"nested", json::make_object({{"file", c.file}})}}),
                                  json::make_object({{"file", 7}})}}});
    resolve_legacy_file_paths(document, c.document_path);
    EXPECT_EQ(at(document, "/file"), json::Value(c.expected));
    EXPECT_EQ(at(document, "/sections/0/file"), json::Value(c.expected));
    EXPECT_EQ(at(document, "/sections/0/nested/file"), json::Value(c.expected));
    EXPECT_EQ(at(document, "/sections/1/file"), json::Value(7));
  }
}

TEST(LegacyCapturePaths, ListsRequestedSectionsThatWereNotCaptured) {
  struct Case {
    const char* document;
    const char* unavailable;
  };
  const Case cases[] = {
      {R"({"requestedSections":[".text",".rdata",".pdata"],"sections":[{"name":".text"},{"name":".rdata"}]})",
       R"([".pdata"])"},
      {R"({"requestedSections":[".text",".rdata"],"sections":[{"name":".text"},{"name":".rdata"}]})", "[]"},
      {R"({"requestedSections":".text","sections":[]})", "[]"},
      {R"({"requestedSections":[1,".TEXT",".x",".x"],"sections":[{"name":"1"},{"name":".text"}]})",
       R"([1,".TEXT",".x",".x"])"},
      {R"({"requestedSections":[null],"sections":[5]})", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    std::vector<json::Value> unavailable = collect_legacy_sections(doc(c.document));
    EXPECT_EQ(json::Value(json::Array(unavailable.begin(), unavailable.end())), doc(c.unavailable));
  }
}

}  // namespace
}  // namespace kelbrin::legacy
