// Investigation changes run under one hold of the mutation lock, change
// investigations only, and a repeated start never resets what was gathered.
#include "workflow/investigations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/pending_operations.h"
#include "store/store_test_support.h"
#include "workflow/workflow_errors.h"

namespace kelbrin::workflow {
namespace {

using store::testing::open_or_die;
using store::testing::TempHome;

struct Investigating {
  TempHome home;
  store::Store store = open_or_die(home.path() + "/home");
  std::string state(std::string_view id) const {
    auto read = store::read_operation(store, id);
    return read ? read->state : read.error().code;
  }
};

TEST(Investigations, ChangesWaitForTheLockAndHoldItToTheirWrite) {
  Investigating s;
  ASSERT_TRUE(start_investigation(s.store, "inv", "goal", std::nullopt));
  auto held = store::MutationLock::acquire(s.store);
  ASSERT_TRUE(held);
  std::thread completing([&] { EXPECT_TRUE(complete_investigation(s.store, "inv", std::string("done"))); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.state("inv"), "pending");
  { store::MutationLock released = std::move(*held); }
  completing.join();
  EXPECT_EQ(s.state("inv"), "complete");
}

TEST(Investigations, OnlyInvestigationsAreChanged) {
  Investigating s;
  ASSERT_TRUE(store::put_operation(
      s.store, store::new_pending_operation("other", "external-analysis", std::string(64, 'f'), json::Value::object())));
  const std::string reason = "r";
  struct Case {
    const char* what;
    Result<store::PersistentOperation> outcome;
  };
  const Case cases[] = {
      {"complete", complete_investigation(s.store, "other", reason)},
      {"attach", attach_evidence(s.store, "other", std::string("x"), std::nullopt)},
      {"select", select_result(s.store, "other", std::string("q"), reason)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.outcome) << c.what;
    EXPECT_EQ(c.outcome.error().code, error_code::operation_kind_invalid) << c.what;
  }
  EXPECT_EQ(s.state("other"), "pending");
  auto start_over = start_investigation(s.store, "other", "goal", std::nullopt);
  ASSERT_FALSE(start_over);
  EXPECT_EQ(start_over.error().code, "OPERATION_CONFLICT");
}

TEST(Investigations, RepeatedStartReturnsWhatWasGathered) {
  Investigating s;
  auto started = start_investigation(s.store, "inv", "goal", std::string("b1"));
  ASSERT_TRUE(started);
  auto completed = complete_investigation(s.store, "inv", std::string("answer"));
  ASSERT_TRUE(completed);
  auto again = start_investigation(s.store, "inv", "goal", std::string("b1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *completed);
  EXPECT_EQ(again->data.find("conclusion")->as_string(), "answer");
  EXPECT_EQ(again->fingerprint, started->fingerprint);

  auto missing = complete_investigation(s.store, "absent", std::string("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "OPERATION_NOT_FOUND");
  auto unreasoned = complete_investigation(s.store, "inv", fail(new_error("ARGUMENT_REQUIRED", "--reason is required")));
  ASSERT_FALSE(unreasoned);
  EXPECT_EQ(unreasoned.error().code, "ARGUMENT_REQUIRED");
  EXPECT_EQ(*store::read_operation(s.store, "inv"), *completed);
}

}  // namespace
}  // namespace kelbrin::workflow
