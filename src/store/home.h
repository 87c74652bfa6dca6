// Choosing the home folder, and the saved home configuration.
//
// Precedence: an explicit home (--home), KELBRIN_HOME, the saved
// configuration, KELBRIN_RECIPE_HOME, then ".kelbrin" in the user folder.
// A variable counts as set when its value is not blank after trimming; its
// value is then used untrimmed. Names are looked up exactly, with case.
//
// Saved configuration "kelbrin.home-config.v1" {home, schema}, indented by
// two blanks, no final line feed, at APPDATA/kelbrin/home.json, or at
// <user folder>/.config/kelbrin/home.json when APPDATA is not set. The user
// folder is the request's `userDirectory`, else USERPROFILE, else HOME.
// Reading ignores further keys; `home` must be absolute. The file is
// replaced by a move, so a reader sees the old or the new one whole.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {

inline constexpr std::string_view home_config_schema = "kelbrin.home-config.v1";

namespace home_source {
inline constexpr std::string_view explicit_home = "explicit";
inline constexpr std::string_view environment = "environment";
inline constexpr std::string_view saved = "saved";
inline constexpr std::string_view legacy_environment = "legacy_environment";
inline constexpr std::string_view default_home = "default";
}  // namespace home_source

using EnvironmentMap = std::map<std::string, std::string, std::less<>>;

struct HomeRequest {
  /// The variables to use; the process environment when absent.
  std::optional<EnvironmentMap> environment;
  /// The explicit home (--home).
  std::optional<std::string> home;
  /// An isolated user folder in place of USERPROFILE and HOME.
  std::optional<std::string> userDirectory;
};

struct HomeResolution {
  std::string home;
  std::string source;
  std::string configFile;
  std::optional<std::string> savedHome;
  std::optional<std::string> configurationError;
  friend bool operator==(const HomeResolution&, const HomeResolution&) = default;
};

/// The variables of the request, or a snapshot of the process environment.
EnvironmentMap environment_snapshot(const HomeRequest& request);
/// HOME_USER_DIRECTORY_MISSING when no user folder is known.
Result<std::string> user_directory(const HomeRequest& request);
Result<std::string> home_config_path(const HomeRequest& request);

/// Chooses the home; reads only, takes no lock, creates nothing. A broken
/// saved configuration fails (HOME_CONFIG_INVALID with its message) unless an
/// explicit home or KELBRIN_HOME decides; then it is reported in
/// `configurationError`.
Result<HomeResolution> resolve_home(const HomeRequest& request);

/// Opens the store at `path` (HOME_PATH_INVALID when empty) and saves its
/// canonical root as the configured home.
Result<HomeResolution> set_saved_home(std::string_view path, const HomeRequest& request);

/// Writes `value` indented by two blanks (no final line feed) through
/// `write_immutable_file`: immutable when `immutable`, else replaced.
Result<void> write_pretty_json_file(std::string_view path, const json::Value& value, bool immutable);

/// {home, source, configFile, savedHome, configurationError}; fails with
/// "path contains invalid UTF-8 characters" for a path without a text form.
Result<json::Value> home_report_to_json(const HomeResolution& resolution);

}  // namespace kelbrin::store
