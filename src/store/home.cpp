/*
 * Picks the folder a store lives in from a request, environment variables and a saved JSON file,
 * and rewrites that file when a new home is chosen. The public lookups take one environment
 * snapshot and pass it to helpers that work on the map, so a single resolution never mixes two
 * states of the process environment. Opening the home store keeps the request inside the store,
 * and the later in-use check replays that request to see whether it still leads to the same root.
 */
#include "store/home.h"

#include "core/text.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/path_checks_internal.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

constexpr std::string_view config_in_appdata = "kelbrin/home.json";
constexpr std::string_view config_in_user_folder = ".config/kelbrin/home.json";
constexpr std::string_view default_home_folder = ".kelbrin";

// The value of a set variable (not blank after trimming), untrimmed.
std::optional<std::string> set_variable(const EnvironmentMap& environment, std::string_view name) {
  auto it = environment.find(name);
  if (it == environment.end() || is_blank_text(it->second)) return std::nullopt;
  return it->second;
}

Result<std::string> user_directory_in(const HomeRequest& request, const EnvironmentMap& environment) {
  // The request's folder is taken without the blank test that variables get.
  if (request.userDirectory) return absolute_path(*request.userDirectory);
  for (std::string_view name : {"USERPROFILE", "HOME"}) {
    // The first variable that is set decides: a USERPROFILE of two blanks is skipped and HOME is
    // tried, but a set USERPROFILE that `absolute_path` refuses ends the search with that error.
    if (auto value = set_variable(environment, name)) return absolute_path(*value);
  }
  return fail(error_code::home_user_directory_missing, std::string(message::user_directory_missing));
}

Result<std::string> config_path_in(const HomeRequest& request, const EnvironmentMap& environment) {
  // With APPDATA set the user folder is not looked up, so a missing one cannot fail this path.
  if (auto appdata = set_variable(environment, "APPDATA")) {
    KELBRIN_TRY(std::string base, absolute_path(*appdata));
    return platform::join_path(base, native_separators(config_in_appdata));
  }
  KELBRIN_TRY(std::string user, user_directory_in(request, environment));
  return platform::join_path(user, native_separators(config_in_user_folder));
}

// The saved home; none when there is no file; the error of a broken one.
Result<std::optional<std::string>> read_saved_home(const std::string& config_file) {
  // Only "not found" means there is no configuration; a file that cannot be
  // looked at is a broken one.
  KELBRIN_TRY(auto attributes, platform::file_attributes(config_file, platform::LinkMode::follow));
  // Success with an empty optional, so the caller can tell "nothing saved" from a file that is
  // there but broken.
  if (!attributes) return std::optional<std::string>();
  KELBRIN_TRY(json::Value value, read_bounded_json_file(config_file));
  const json::Value* schema = value.find("schema");
  if (!value.is_object() || schema == nullptr || !schema->is_string() ||
      schema->as_string() != home_config_schema) {
    return fail(error_code::home_config_invalid, std::string(message::config_unsupported));
  }
  const json::Value* home = value.find("home");
  if (home == nullptr || !home->is_string()) {
    return fail(error_code::home_config_invalid, std::string(message::saved_home_absent));
  }
  // A relative home would depend on the working directory of whichever process reads it, so it is
  // refused rather than completed.
  if (!platform::is_absolute_path(home->as_string())) {
    return fail(error_code::home_config_invalid, std::string(message::saved_home_relative));
  }
  return std::optional<std::string>(home->as_string());
}

}  // namespace

EnvironmentMap environment_snapshot(const HomeRequest& request) {
  // The request's map replaces the process environment as a whole; an empty map means that no
  // variable is set.
  if (request.environment) return *request.environment;
  EnvironmentMap map;
  for (platform::EnvironmentEntry& entry : platform::environment_snapshot()) {
    map.insert_or_assign(std::move(entry.name), std::move(entry.value));
  }
  return map;
}

Result<std::string> user_directory(const HomeRequest& request) {
  return user_directory_in(request, environment_snapshot(request));
}

Result<std::string> home_config_path(const HomeRequest& request) {
  return config_path_in(request, environment_snapshot(request));
}

Result<HomeResolution> resolve_home(const HomeRequest& request) {
  EnvironmentMap environment = environment_snapshot(request);
  HomeResolution resolution;
  // The configuration path is part of the result, so failing to form it ends the resolution even
  // when the request names a home.
  KELBRIN_TRY(resolution.configFile, config_path_in(request, environment));
  auto saved = read_saved_home(resolution.configFile);
  std::optional<std::string> kelbrin_home = set_variable(environment, "KELBRIN_HOME");
  if (!saved) {
    // KELBRIN_RECIPE_HOME is not tested here: it ranks below the saved home, so it must not hide
    // that the file is broken. The error keeps its message, but its code becomes the configuration
    // one.
    if (!request.home && !kelbrin_home) {
      return fail(error_code::home_config_invalid, std::move(saved).error().message);
    }
    resolution.configurationError = std::move(saved).error().message;
  } else {
    resolution.savedHome = std::move(*saved);
  }
  // With request D:\a, KELBRIN_HOME D:\b and saved D:\c, `home` is D:\a, `source` is "explicit"
  // and `savedHome` still reports D:\c. A chosen path that cannot be made absolute returns its
  // error; no lower source is tried.
  if (request.home) {
    KELBRIN_TRY(resolution.home, absolute_path(*request.home));
    resolution.source = home_source::explicit_home;
  } else if (kelbrin_home) {
    KELBRIN_TRY(resolution.home, absolute_path(*kelbrin_home));
    resolution.source = home_source::environment;
  } else if (resolution.savedHome) {
    // Already known to be absolute, because `read_saved_home` refuses any other.
    resolution.home = *resolution.savedHome;
    resolution.source = home_source::saved;
  } else if (auto legacy = set_variable(environment, "KELBRIN_RECIPE_HOME")) {
    KELBRIN_TRY(resolution.home, absolute_path(*legacy));
    resolution.source = home_source::legacy_environment;
  } else {
    // With APPDATA set, this is the first point that needs a user folder, so its absence can still
    // fail here.
    KELBRIN_TRY(std::string user, user_directory_in(request, environment));
    resolution.home = platform::join_path(user, default_home_folder);
    resolution.source = home_source::default_home;
  }
  return resolution;
}

Result<HomeResolution> set_saved_home(std::string_view path, const HomeRequest& request) {
  if (path.empty()) return fail(error_code::home_path_invalid, std::string(message::home_path_empty));
  KELBRIN_TRY(std::string absolute, absolute_path(path));
  // The home is saved as text: a path without one is refused before a
  // store is laid out there.
  KELBRIN_CHECK(path_to_value(absolute));
  // The store is opened before the configuration is written, so a folder that cannot be opened
  // leaves the saved home as it was.
  KELBRIN_TRY(Store store, open_store(absolute));
  KELBRIN_TRY(std::string config_file, home_config_path(request));
  json::Object config;
  config.set("schema", std::string(home_config_schema));
  config.set("home", store.root());
  KELBRIN_CHECK(write_pretty_json_file(config_file, json::Value(std::move(config)), false));
  // Describes the saved choice alone: while KELBRIN_HOME is set, a later `resolve_home` still
  // prefers that variable.
  return HomeResolution{store.root(), std::string(home_source::saved), config_file, store.root(),
                        std::nullopt};
}

Result<void> write_pretty_json_file(std::string_view path, const json::Value& value, bool immutable) {
  return write_immutable_file(path, json::to_pretty_string(value),
                              immutable ? WriteMode::immutable : WriteMode::replaceable);
}

Result<json::Value> home_report_to_json(const HomeResolution& resolution) {
  auto path_text = [](const std::string& path) -> Result<json::Value> {
    if (!is_valid_utf8(path)) {
      return fail(::kelbrin::error_code::json_invalid, std::string(json::path_not_utf8));
    }
    return json::Value(path);
  };
  json::Object report;
  KELBRIN_TRY(json::Value home, path_text(resolution.home));
  KELBRIN_TRY(json::Value config, path_text(resolution.configFile));
  // Stays a default value when nothing is saved, so the report has the same five keys in either
  // case.
  json::Value saved;
  if (resolution.savedHome) {
    KELBRIN_TRY(saved, path_text(*resolution.savedHome));
  }
  report.set("home", std::move(home));
  report.set("source", resolution.source);
  report.set("configFile", std::move(config));
  report.set("savedHome", std::move(saved));
  report.set("configurationError",
             resolution.configurationError ? json::Value(*resolution.configurationError) : json::Value());
  return json::Value(std::move(report));
}

Result<Store> open_home_store(const HomeRequest& request) {
  KELBRIN_TRY(HomeResolution resolution, resolve_home(request));
  KELBRIN_TRY(Store store, open_store(resolution.home));
  // Without an environment map in the request, each later check reads the process environment
  // afresh and notices a changed variable.
  store.chosen_by_ = request;
  return store;
}

Result<void> check_home_in_use(const Store& store) {
  // A store that carries no request was not chosen through `open_home_store`, so there is no
  // choice to compare.
  if (!store.chosen_by()) return {};
  KELBRIN_TRY(HomeResolution now, resolve_home(*store.chosen_by()));
  // The resolved home may be spelled differently from the root, for instance through a link, so
  // its canonical form is compared. If that form cannot be obtained, the home counts as moved.
  Result<std::string> root = platform::canonical_path(now.home);
  if (root && *root == store.root()) return {};
  json::Object details;
  details.set("path", store.root());
  details.set("home", now.home);
  details.set("nextAction", std::string(message::home_moved_next_action));
  return fail(error_with_details(
      new_error(error_code::home_moved, std::string(message::home_moved) + to_valid_utf8(now.home)),
      json::Value(std::move(details))));
}

}  // namespace kelbrin::store
