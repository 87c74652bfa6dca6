#include "core/error.h"

#include <gtest/gtest.h>


namespace kelbrin {
namespace {

TEST(ErrorRecord, TextAndJsonForms) {
  Error e = new_error("TEMPLATE_UNKNOWN", "nope");
  EXPECT_EQ(display_error(e), "TEMPLATE_UNKNOWN: nope");
  const json::Value plain = json::make_object({{"code", "TEMPLATE_UNKNOWN"}, {"message", "nope"}});
  EXPECT_EQ(error_to_json(e), plain);

  Error wrapped = error_with_details(e, json::Value());
  EXPECT_EQ(error_to_json(wrapped), plain);

  json::Object details;
  details.set("nextAction", "retry");
  details.set("instancePointer", "0x10");
  Error detailed = error_with_details(e, json::Value(details));
  EXPECT_EQ(display_error(detailed), "TEMPLATE_UNKNOWN: nope");
  json::Value full = error_to_json(detailed);
  ASSERT_TRUE(full.is_object());
  ASSERT_EQ(full.as_object().size(), 3u);
  EXPECT_EQ(full.as_object().members()[1].key, "details");
  EXPECT_EQ(*full.find("details"), json::Value(details));
  // Replacing details discards the earlier ones.
  EXPECT_TRUE(error_with_details(detailed, json::Value()).details.is_null());
}

TEST(ErrorRecord, IoErrors) {
  EXPECT_EQ(error_from_os(2, "No such file or directory"),
            new_error("IO_ERROR", "No such file or directory (os error 2)"));
  EXPECT_EQ(error_from_io_message("pipe closed"), new_error("IO_ERROR", "pipe closed"));
}

Result<int> half(int x) {
  if (x % 2 != 0) return fail("ODD", "odd");
  return x / 2;
}
Result<int> quarter(int x) {
  KELBRIN_TRY(int h, half(x));
  KELBRIN_TRY(int q, half(h));
  return q;
}
Result<void> check_even(int x) {
  KELBRIN_CHECK(half(x));
  return {};
}

TEST(ErrorRecord, TryAndCheckPropagate) {
  EXPECT_EQ(quarter(8), 2);
  EXPECT_EQ(quarter(6).error().code, "ODD");
  EXPECT_TRUE(check_even(4));
  EXPECT_EQ(check_even(3).error().code, "ODD");
}

}  // namespace
}  // namespace kelbrin
