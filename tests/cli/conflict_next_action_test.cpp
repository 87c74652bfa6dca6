#include "cli/conflict_next_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.h"

namespace kelbrin::cli {
namespace {

using Texts = std::vector<std::string>;

TEST(ConflictNextAction, NamesTheCreatingCommandWithoutItsId) {
  struct Case {
    std::string path;
    std::vector<std::string> arguments;
    std::string message;
    std::string details;  // compact JSON; "null" when the error stays as it was
  };
  const Case cases[] = {
      {"recipes migrate",
       {"recipes", "migrate", "r1", "--operation-id", "m1", "--target-exe", "my game.exe", "--json"},
       "operation belongs to different inputs",
       R"({"argv":["recipes","migrate","r1","--target-exe","my game.exe","--json"],)"
       R"("nextAction":"kelbrin recipes migrate r1 --target-exe 'my game.exe' --json","operationId":"m1"})"},
      {"recipes save",
       {"recipes", "save", "--input", "r.json", "--operation-id=s1"},
       "operation id is already bound to different recipe or inputs",
       R"({"argv":["recipes","save","--input","r.json"],"nextAction":"kelbrin recipes save --input r.json",)"
       R"("operationId":"s1"})"},
      // Resume names the existing operation by its id: nothing to drop.
      {"recipes resume", {"recipes", "resume", "--operation-id", "s1"}, "resume cannot introduce undeclared files",
       "null"},
      // A write that lost a race is repeated as it was.
      {"recipes migrate", {"recipes", "migrate", "r1", "--operation-id", "m1"}, "operation changed since it was read",
       "null"},
      // Without --operation-id the command chose the id itself.
      {"recipes migrate", {"recipes", "migrate", "r1"}, "operation belongs to different inputs", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + ": " + c.message);
    CommandInvocation invocation;
    invocation.path = c.path;
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      if (c.arguments[i] == "--operation-id") invocation.options["operation-id"].push_back(c.arguments[i + 1]);
      if (c.arguments[i].starts_with("--operation-id=")) {
        invocation.options["operation-id"].push_back(c.arguments[i].substr(15));
      }
    }
    const Error out = with_conflict_next_action(new_error("OPERATION_CONFLICT", c.message), invocation, c.arguments);
    EXPECT_EQ(out.code, "OPERATION_CONFLICT");
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(json::to_compact_string(out.details), c.details);
  }
  // A lost race names the operation the other command works on: wait and
  // run again, or carry it on with the resume command of the family.
  const struct {
    std::string path;
    Texts options;  // --home and --json as given
    std::string details;
  } races[] = {
      {"recipes migrate", {"--home", "my home", "--json"},
       R"({"argv":["resolutions","resume","m 1","--home","my home","--json"],)"
       R"("nextAction":"another command changed operation m 1 while this one worked on it: wait until it has )"
       R"(finished, then run this command again, or carry the operation on with kelbrin resolutions resume )"
       R"('m 1' --home 'my home' --json","operationId":"m 1"})"},
      {"recipes save", {},
       R"({"argv":["recipes","resume","--operation-id","m 1"],)"
       R"("nextAction":"another command changed operation m 1 while this one worked on it: wait until it has )"
       R"(finished, then run this command again, or carry the operation on with kelbrin recipes resume )"
       R"(--operation-id 'm 1'","operationId":"m 1"})"},
      {"builds capture", {},
       R"({"nextAction":"another command changed operation m 1 while this one worked on it: wait until it has )"
       R"(finished, then run this command again","operationId":"m 1"})"},
  };
  for (const auto& race : races) {
    SCOPED_TRACE(race.path);
    CommandInvocation raced;
    raced.path = race.path;
    for (std::size_t i = 0; i < race.options.size(); ++i) {
      if (race.options[i] == "--home") raced.options["home"].push_back(race.options[++i]);
      if (race.options[i] == "--json") raced.flags.insert("json");
    }
    const Error lost = error_with_details(new_error("OPERATION_CONFLICT", "operation changed since it was read"),
                                          json::make_object({{"operationId", json::Value("m 1")}}));
    EXPECT_EQ(json::to_compact_string(with_conflict_next_action(lost, raced, {}).details), race.details);
  }

  // Another code, or details already given, pass unchanged.
  CommandInvocation invocation;
  invocation.path = "recipes migrate";
  invocation.options["operation-id"] = {"m1"};
  const std::vector<std::string> arguments = {"recipes", "migrate", "--operation-id", "m1"};
  EXPECT_TRUE(with_conflict_next_action(new_error("IO_ERROR", "x"), invocation, arguments).details.is_null());
  const Error detailed = error_with_details(new_error("OPERATION_CONFLICT", "x"), json::Value("kept"));
  EXPECT_EQ(with_conflict_next_action(detailed, invocation, arguments).details, json::Value("kept"));
}

}  // namespace
}  // namespace kelbrin::cli
