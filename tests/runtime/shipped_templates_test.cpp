// The shipped runtime templates work together: the template profile reads
// its field from the template fixture.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/memory_session.h"
#include "runtime/memory/runtime_operations.h"
#include "schema/templates.h"

namespace kelbrin::runtime {
namespace {

TEST(ShippedTemplates, TemplateProfileReadsTheTemplateFixture) {
  Result<json::Value> fixture = schema::template_by_name("runtime-fixture");
  Result<json::Value> profile = schema::template_by_name("runtime-profile");
  ASSERT_TRUE(fixture && profile);
  Result<std::unique_ptr<MemoryFixture>> source = load_memory_fixture(*fixture);
  ASSERT_TRUE(source) << source.error().code << ": " << source.error().message;
  MemorySession session(std::move(*source), SessionLimits{}, SessionClocks{});

  Result<json::Value> answer = run_runtime_operation(
      session, json::make_object({{"op", json::Value("query")},
                                  {"profile", *profile},
                                  {"parameters", json::Value(json::Object())}}));
  ASSERT_TRUE(answer) << answer.error().code << ": " << answer.error().message;
  const json::Value* fields = answer->find("fields");
  ASSERT_NE(fields, nullptr) << json::to_compact_string(*answer);
  EXPECT_EQ(json::to_compact_string(*fields), R"({"counter":42})");
}

}  // namespace
}  // namespace kelbrin::runtime
