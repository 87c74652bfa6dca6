// Capability search compares after full Unicode lower-casing. The expected
// lower-case forms were produced by Python's str.lower, an independent
// implementation of the same mapping (final sigma included).
#include "workflow/capability_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbrin::workflow {
namespace {

store::RevisionSummary row(std::string id, std::string name) {
  store::RevisionSummary summary;
  summary.id = std::move(id);
  summary.name = std::move(name);
  return summary;
}

std::vector<std::string> ids(const std::vector<store::RevisionSummary>& rows) {
  std::vector<std::string> out;
  for (const store::RevisionSummary& r : rows) out.push_back(r.id);
  return out;
}

TEST(CapabilitySearch, QueryMatchesPythonLowerCaseInsideLongerIds) {
  struct Case {
    const char* query;
    const char* python_lower;
  };
  const Case cases[] = {
      {"HEALTH", "health"},
      {"İstanbul", "i\xcc\x87stanbul"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},
      {"Straße", "straße"},
      {"ẞIG", "ßig"},
      {"ǅungla", "ǆungla"},
      {"ÅNGSTRÖM", "ångström"},
      {"ＡＢＣ", "ａｂｃ"},
      {"Ⅻ", "ⅻ"},
      {"𐐀DESERET", "𐐨deseret"},
  };
  for (const Case& c : cases) {
    const std::vector<store::RevisionSummary> rows = {
        row(std::string("unit.") + c.python_lower + ".reader", "Other"),
        row("unrelated", "Nothing"),
    };
    EXPECT_EQ(ids(filter_capabilities(rows, c.query)), std::vector<std::string>{rows[0].id}) << c.query;
  }
}

TEST(CapabilitySearch, IdElseNameInTheGivenOrder) {
  const std::vector<store::RevisionSummary> rows = {
      row("b.mana", "Mana Pool"),
      row("a.hp", "Player HEALTH"),
      row("c.health.bar", "Bar"),
      row("d.other", "Other"),
  };
  EXPECT_EQ(ids(filter_capabilities(rows, "HeAlTh")), (std::vector<std::string>{"a.hp", "c.health.bar"}));
  EXPECT_EQ(ids(filter_capabilities(rows, "")), (std::vector<std::string>{"b.mana", "a.hp", "c.health.bar", "d.other"}));
  EXPECT_TRUE(filter_capabilities(rows, "zzz").empty());
  EXPECT_TRUE(filter_capabilities({}, "").empty());
}

}  // namespace
}  // namespace kelbrin::workflow
