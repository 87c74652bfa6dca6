// The home commands: show and set the saved home, and move a home.
#include <array>

#include "cli/commands/store_commands.h"
#include "store/home.h"
#include "store/home_migration.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::cli {
namespace {

std::optional<std::string> first_of(const CommandInvocation& invocation,
                                    std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) {
    if (auto value = option_value(invocation.options, id)) return value;
  }
  if (!invocation.items.empty()) return invocation.items.front();
  return std::nullopt;
}

Result<json::Value> home_show(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::HomeResolution resolution, store::resolve_home(home_request_from(invocation.options)));
  return store::home_report_to_json(resolution);
}

Result<json::Value> home_set(const CommandInvocation& invocation) {
  std::optional<std::string> text = first_of(invocation, {"path", "target"});
  if (!text) return fail(error_code::argument_required, std::string(store_message::supply_home));
  if (text->empty()) {
    return fail(store::error_code::home_path_invalid, std::string(store::message::home_path_empty));
  }
  KELBRIN_TRY(std::string absolute, store::absolute_path(*text));
  store::HomeRequest request = home_request_from(invocation.options);
  // What an earlier replacement of the configuration, stopped midway, left beside it.
  KELBRIN_CHECK(store::remove_leftover_record_temporaries(request));
  KELBRIN_TRY(store::HomeResolution saved, store::set_saved_home(absolute, request));
  return store::home_report_to_json(saved);
}

Result<json::Value> home_migrate(const CommandInvocation& invocation) {
  std::optional<std::string> source = option_value(invocation.options, "source");
  store::HomeRequest request = home_request_from(invocation.options);
  KELBRIN_TRY(store::HomeResolution resolution, store::resolve_home(request));
  std::optional<std::string> destination = first_of(invocation, {"target", "to"});
  if (!destination) return fail(error_code::argument_required, std::string(store_message::supply_target));
  KELBRIN_TRY(store::HomeMigration plan,
              store::migrate_home(source ? *source : resolution.home, *destination, request));
  return store::home_migration_to_json(plan);
}

Result<std::string> migration_id(const CommandInvocation& invocation) {
  std::optional<std::string> id = first_of(invocation, {"operation-id", "id"});
  if (!id) return fail(error_code::argument_required, std::string(store_message::supply_migration_id));
  return *id;
}

Result<json::Value> home_recover(const CommandInvocation& invocation) {
  KELBRIN_TRY(std::string id, migration_id(invocation));
  KELBRIN_CHECK(store::check_home_migration_exists(id, home_request_from(invocation.options)));
  KELBRIN_TRY(store::HomeMigration plan,
              store::resume_home_migration(id, home_request_from(invocation.options)));
  return store::home_migration_to_json(plan);
}

Result<json::Value> home_migration_status(const CommandInvocation& invocation) {
  KELBRIN_TRY(std::string id, migration_id(invocation));
  KELBRIN_CHECK(store::check_home_migration_exists(id, home_request_from(invocation.options)));
  KELBRIN_TRY(store::HomeMigration plan,
              store::load_home_migration(id, home_request_from(invocation.options)));
  return store::home_migration_to_json(plan);
}

struct HomePath {
  std::string_view path;
  Result<json::Value> (*handler)(const CommandInvocation&);
};

constexpr std::array<HomePath, 5> home_paths{{
    {"home show", home_show},
    {"home set", home_set},
    {"home migrate", home_migrate},
    {"home recover", home_recover},
    {"home migration-status", home_migration_status},
}};

}  // namespace

Result<json::Value> run_home_command(const CommandInvocation& invocation) {
  for (const HomePath& entry : home_paths) {
    if (entry.path == invocation.path) return entry.handler(invocation);
  }
  return fail(error_code::command_unsupported, std::string(store_message::unknown_home_command));
}

}  // namespace kelbrin::cli
