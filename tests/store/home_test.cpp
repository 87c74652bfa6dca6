/*
 * Pins down how a store home is chosen and how a chosen one is saved. Each table row is turned
 * into a HomeRequest and perhaps a configuration file in a fresh folder; resolve_home then has to
 * name the home, its source and any complaint about that file. The later tests cover where the
 * file lies, how a resolution becomes a JSON report, and the round trip in which set_saved_home
 * writes the file and resolve_home reads it back. Environment values travel in the request, while
 * the current folder is process state that relative homes depend on.
 */
#include "store/home.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/reader.h"
#include "json/writer.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// Resolution cases over an isolated environment: APPDATA points into the
// test folder, so the real user's configuration is never touched.
struct HomeCase {
  std::string_view name;
  EnvironmentMap environment;           // "$T" in a value stands for the test folder
  std::optional<std::string> explicit_home;
  // Unset means no file is written at all, which is a different case from a file with unusable
  // text.
  std::optional<std::string> config;    // text of the saved configuration
  std::string_view source;              // empty: the resolution fails
  std::string_view home;                // expected home ("$T", "$CWD" substituted)
  // With an empty source this is matched against the error code. With a source given it is matched
  // against configurationError, and an empty text then requires that none is reported.
  std::string_view error;               // expected code, or configurationError
};

// Paths in the table are written with '/' and come out with this system's
// separator, as the paths the resolution builds.
std::string substitute(std::string_view text, const std::string& folder) {
  std::string out(text);
  for (auto [token, value] : {std::pair<std::string, std::string>{"$T", folder},
                              {"$CWD", fs::current_path().string()}}) {
    // The search restarts at the front after each replacement, so a value must not contain its own
    // token or the loop would not end.
    for (std::size_t at; (at = out.find(token)) != std::string::npos;) out.replace(at, token.size(), value);
  }
  return testing::native_path(std::move(out));
}

// A configuration text with "$SAVED" standing for "$T/saved/home", whose
// spelling is escaped as JSON wants it.
std::string substitute_in_json(std::string_view text, const std::string& folder) {
  // Writing the path as a JSON string doubles any backslash in it. The surrounding quotes are cut
  // off below because the configuration text already has its own around $SAVED.
  const std::string quoted = json::to_compact_string(json::Value(substitute("$T/saved/home", folder)));
  std::string out(text);
  for (std::size_t at; (at = out.find("$SAVED")) != std::string::npos;) {
    out.replace(at, 6, quoted.substr(1, quoted.size() - 2));
  }
  return out;
}

// The rows fix the order explicit, KELBRIN_HOME, saved, KELBRIN_RECIPE_HOME, default. A broken
// configuration fails the resolution unless one of the first two decides, in which case it is
// reported beside the result; the legacy variable and the default do not outrank it.
TEST(ResolveHome, PrecedenceAndRefusals) {
  // The extra member shows that unknown members do not make a configuration invalid.
  const std::string valid_config = R"({"schema":"kelbrin.home-config.v1","home":"$SAVED","extra":1})";
  const HomeCase cases[] = {
      {"default", {{"APPDATA", "$T/app"}, {"HOME", "$T/user"}}, {}, {}, "default", "$T/user/.kelbrin", ""},
      {"explicit wins", {{"APPDATA", "$T/app"}, {"KELBRIN_HOME", "$T/env"}}, "$T/x", valid_config, "explicit", "$T/x", ""},
      {"environment over saved", {{"APPDATA", "$T/app"}, {"KELBRIN_HOME", "$T/env"}}, {}, valid_config,
       "environment", "$T/env", ""},
      {"saved over legacy", {{"APPDATA", "$T/app"}, {"KELBRIN_RECIPE_HOME", "$T/legacy"}}, {}, valid_config,
       "saved", "$T/saved/home", ""},
      {"legacy", {{"APPDATA", "$T/app"}, {"KELBRIN_RECIPE_HOME", "$T/legacy"}}, {}, {}, "legacy_environment",
       "$T/legacy", ""},
      {"blank variable is unset", {{"APPDATA", "$T/app"}, {"KELBRIN_HOME", " \t"}}, {}, valid_config, "saved",
       "$T/saved/home", ""},
      {"value used untrimmed", {{"APPDATA", "$T/app"}, {"KELBRIN_HOME", " $T/env"}}, {}, {}, "environment",
       "$CWD/ $T/env", ""},
      {"name compared with case", {{"APPDATA", "$T/app"}, {"kelbrin_home", "$T/env"}, {"HOME", "$T/u"}}, {}, {},
       "default", "$T/u/.kelbrin", ""},
      {"relative explicit keeps its dots", {{"APPDATA", "$T/app"}}, "a/../b", {}, "explicit", "$CWD/a/../b", ""},
      {"other config version fails", {{"APPDATA", "$T/app"}}, {},
       R"({"schema":"kelbrin.home-config.v2","home":"/h"})", "", "", "HOME_CONFIG_INVALID"},
      {"broken config reported beside an explicit home", {{"APPDATA", "$T/app"}}, "$T/x",
       R"({"schema":"kelbrin.home-config.v2","home":"/h"})", "explicit", "$T/x", "unsupported home configuration"},
      {"config without home", {{"APPDATA", "$T/app"}}, {}, R"({"schema":"kelbrin.home-config.v1"})", "", "",
       "HOME_CONFIG_INVALID"},
      {"relative saved home", {{"APPDATA", "$T/app"}, {"KELBRIN_HOME", "$T/env"}}, {},
       R"({"schema":"kelbrin.home-config.v1","home":"rel"})", "environment", "$T/env", "saved home must be absolute"},
      {"config not JSON", {{"APPDATA", "$T/app"}}, {}, "{nope", "", "", "HOME_CONFIG_INVALID"},
      {"legacy does not excuse a broken config", {{"APPDATA", "$T/app"}, {"KELBRIN_RECIPE_HOME", "/legacy"}}, {},
       "[]", "", "", "HOME_CONFIG_INVALID"},
      {"no user folder at all", {}, "$T/x", {}, "", "", "HOME_USER_DIRECTORY_MISSING"},
      {"blank APPDATA falls back to USERPROFILE", {{"APPDATA", "  "}, {"USERPROFILE", "$T/profile"}}, {}, {},
       "default", "$T/profile/.kelbrin", ""},
  };
  for (const HomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per row keeps one row's home.json from being found by the next.
    TempHome dir;
    HomeRequest request;
    // The map is set even for a row without variables, so "no user folder at all" hands over an
    // empty environment and not an absent one.
    request.environment.emplace();
    for (const auto& [key, value] : c.environment) (*request.environment)[key] = substitute(value, dir.path());
    if (c.explicit_home) request.home = substitute(*c.explicit_home, dir.path());
    if (c.config) {
      // This is the place that belongs to APPDATA set to $T/app, so a row with a configuration
      // needs that variable for the file to be found.
      fs::create_directories(dir / "app/kelbrin");
      testing::write_file(dir / "app/kelbrin/home.json", substitute_in_json(*c.config, dir.path()));
    }
    auto resolution = resolve_home(request);
    if (c.source.empty()) {
      ASSERT_FALSE(resolution);
      EXPECT_EQ(resolution.error().code, c.error);
      EXPECT_TRUE(resolution.error().details.is_null());
      continue;
    }
    ASSERT_TRUE(resolution) << resolution.error().code << " " << resolution.error().message;
    EXPECT_EQ(resolution->source, c.source);
    EXPECT_EQ(resolution->home, substitute(c.home, dir.path()));
    if (c.error.empty()) {
      EXPECT_FALSE(resolution->configurationError);
    } else {
      EXPECT_EQ(resolution->configurationError, std::string(c.error));
    }
    // The saved home is reported even where it lost: in "explicit wins" the home is $T/x while
    // savedHome is still $T/saved/home.
    if (c.config && c.config == valid_config) {
      EXPECT_EQ(resolution->savedHome, substitute("$T/saved/home", dir.path()));
    }
  }
}

// Without APPDATA the configuration lies under .config in the user folder.
TEST(ResolveHome, ConfigFileLocationAndReport) {
  TempHome dir;
  HomeRequest request;
  request.environment = EnvironmentMap{{"HOME", dir / "user"}};
  auto resolution = resolve_home(request);
  ASSERT_TRUE(resolution);
  EXPECT_EQ(resolution->configFile, dir / "user/.config/kelbrin/home.json");
  auto report = home_report_to_json(*resolution);
  ASSERT_TRUE(report);
  // Absent values appear as JSON nulls and are not left out, so the report keeps its five members.
  EXPECT_TRUE(report->find("savedHome")->is_null());
  EXPECT_TRUE(report->find("configurationError")->is_null());
  EXPECT_EQ(report->as_object().size(), 5u);
  // An explicit user directory outranks HOME, which still points to dir/user here.
  request.userDirectory = dir / "isolated";
  EXPECT_EQ(*home_config_path(request), dir / "isolated/.config/kelbrin/home.json");
  // The byte 0xff cannot occur in UTF-8, so a home holding it has to make the report fail.
  resolution->home = "\xff";
  EXPECT_FALSE(home_report_to_json(*resolution));
}

TEST(SetSavedHome, OpensTheStoreAndSavesItsCanonicalRoot) {
  TempHome dir;
  HomeRequest request;
  request.environment = EnvironmentMap{{"APPDATA", dir / "app"}};
  auto empty = set_saved_home("", request);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "HOME_PATH_INVALID");
  // The refusal comes before anything is written: not even the configuration folder exists.
  EXPECT_FALSE(fs::exists(dir / "app"));

  fs::create_directories(dir / "work");
  // The current folder belongs to the whole process. It is put back before the assertions, since a
  // failed ASSERT returns at once and would leave later tests in a folder that is about to go.
  auto previous = fs::current_path();
  fs::current_path(dir / "work");
  auto saved = set_saved_home("./new/../new-home", request);
  fs::current_path(previous);
  // ".." in a home is refused by the store's path check.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "ASSET_PATH_ESCAPE");

  fs::current_path(dir / "work");
  saved = set_saved_home("new-home", request);
  fs::current_path(previous);
  ASSERT_TRUE(saved) << saved.error().message;
  // fs::canonical needs an existing path, so the expected root can be computed only after the save
  // has created the store.
  const std::string root = fs::canonical(dir / "work/new-home").string();
  EXPECT_EQ(saved->home, root);
  EXPECT_EQ(saved->source, "saved");
  EXPECT_EQ(saved->savedHome, root);
  EXPECT_TRUE(fs::exists(dir / "work/new-home/v2/index.sqlite"));
  // The comparison is byte for byte: home before schema, two spaces of indent and no newline at
  // the end.
  EXPECT_EQ(testing::read_file(dir / "app/kelbrin/home.json"),
            "{\n  \"home\": " + json::to_compact_string(json::Value(root)) +
                ",\n  \"schema\": \"kelbrin.home-config.v1\"\n}");
  auto resolved = resolve_home(request);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->source, "saved");
  EXPECT_EQ(resolved->home, root);
}

}  // namespace
}  // namespace kelbrin::store
