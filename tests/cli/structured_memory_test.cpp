// The output bound of `memory structured`: a document is answered only when
// its written form can be read back.
#include "cli/commands/structured_memory.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace kelbrin::cli {
namespace {

TEST(StructuredMemoryOutput, ADocumentIsAnsweredUpToTheInputBound) {
  const json::Value document = json::make_object({{"schema", json::Value("kelbrin.structured-snapshot.v2")},
                                                  {"issues", json::Value(json::Array{json::Value("x")})}});
  const std::size_t written = json::to_pretty_string(document).size() + 1;
  EXPECT_TRUE(check_structured_output_size(document, written));
  auto over = check_structured_output_size(document, written - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, error_code::structured_output_limit);
  EXPECT_EQ(over.error().message, structured_output_limit_message);
  EXPECT_EQ(over.error().details.find("bytes")->as_u64(), written);
}

}  // namespace
}  // namespace kelbrin::cli
