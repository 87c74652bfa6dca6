#include "cli/commands/query.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/memory_scans.h"
#include "cli/runtime/runtime_inputs.h"
#include "runtime/evaluation/profile_field_run.h"
#include "runtime/memory/session_operations.h"
#include "runtime/operation_results.h"
#include "runtime/process_records.h"
#include "runtime/profile/profile_loader.h"

namespace kelbrin::cli {
namespace {

// The recorded `context.profileSha256` must be the current profile's; a
// recording without one (a bare runtime recording) is not checked. The
// document is the one the session was opened on, never read again.
Result<void> check_recorded_profile(const RuntimeCommandContext& context,
                                    const std::string& profile_sha256) {
  if (!context.replay_document) return {};
  const json::Value* run_context = context.replay_document->find("context");
  const json::Value* recorded = run_context ? run_context->find("profileSha256") : nullptr;
  if (recorded == nullptr) return {};
  if (*recorded == json::Value(profile_sha256)) return {};
  return fail(error_code::replay_profile_changed,
              std::string(profile_command_message::profile_changed));
}

// `--module`, else the profile's `module` (an object's text `name`, or a
// text); none means the first loaded client module.
std::optional<std::string> module_name(const OptionMap& options, const json::Value& profile) {
  if (std::optional<std::string> name = option_value(options, "module")) return name;
  const json::Value* module = profile.find("module");
  if (module == nullptr) return std::nullopt;
  if (module->is_object()) {
    const json::Value* name = module->find("name");
    if (name != nullptr && name->is_string()) return name->as_string();
    return std::nullopt;
  }
  if (module->is_string()) return module->as_string();
  return std::nullopt;
}

Result<json::Value> evaluate_once(RuntimeCommandContext& context,
                                  const runtime::profile::CompiledProfile& compiled,
                                  const std::optional<std::string>& module,
                                  const json::Value& parameters,
                                  const std::vector<std::string>& fields) {
  Result<runtime::Module> found = module ? runtime::session_module_by_name(context.session, *module)
                                         : runtime::select_client_module(context.session);
  if (!found) return fail(std::move(found).error());
  return runtime::evaluation::run_profile_fields(context.session, compiled, *found, parameters,
                                                 fields);
}

}  // namespace

Result<json::Value> run_profile_command(RuntimeCommandContext& context) {
  const CommandInvocation& invocation = context.invocation;
  const OptionMap& options = invocation.options;
  KELBRIN_TRY(std::filesystem::path path, resolve_profile_path(invocation));
  KELBRIN_TRY(json::Value source_profile, read_profile_and_type_bundles(options, path));
  KELBRIN_TRY(runtime::profile::CompiledProfile compiled,
              runtime::profile::load_profile(source_profile));
  const std::vector<std::string> fields = selected_field_names(options);
  KELBRIN_TRY(json::Value parameters, named_parameters(options));
  // From here on a run recording carries this context, also when a later step fails.
  context.run_context = json::make_object({
      {"sourceProfile", source_profile},
      {"profile", compiled.document},
      {"profileSha256", compiled.profile_sha256},
      {"parameters", parameters},
      {"fields", runtime::strings_to_json_array(fields)},
  });
  KELBRIN_CHECK(check_recorded_profile(context, compiled.profile_sha256));
  return run_profile_reader(context, compiled);
}

Result<json::Value> run_profile_reader(RuntimeCommandContext& context,
                                       const runtime::profile::CompiledProfile& compiled) {
  const CommandInvocation& invocation = context.invocation;
  const OptionMap& options = invocation.options;
  const std::vector<std::string> fields = selected_field_names(options);
  KELBRIN_TRY(json::Value parameters, named_parameters(options));
  const std::optional<std::string> module = module_name(options, compiled.document);

  std::uint64_t count = 1;
  if (invocation.path == "observe") {
    KELBRIN_TRY(count, option_unsigned(options, "count", default_observe_count));
    if (count < 1 || count > max_observe_count) {
      return fail(error_code::observe_limit, std::string(profile_command_message::count_range));
    }
  }
  KELBRIN_TRY(std::uint64_t interval, option_unsigned(options, "interval-ms", default_interval_ms));
  const bool replaying = option_value(options, "replay").has_value();

  if (count == 1) return evaluate_once(context, compiled, module, parameters, fields);
  json::Array observations;
  std::uint64_t failures = 0;
  for (std::uint64_t i = 0; i < count;) {
    Result<json::Value> outcome = evaluate_once(context, compiled, module, parameters, fields);
    failures = outcome ? 0 : failures + 1;
    observations.push_back(
        json::make_object({{"index", i}, {"result", runtime::runtime_result_to_json(outcome)}}));
    KELBRIN_TRY(std::uint64_t limit, option_unsigned(options, "max-consecutive-failures",
                                                     default_max_consecutive_failures));
    if (failures >= limit) break;
    ++i;
    if (i < count && !replaying) wait_between_repetitions(context.session, interval);
  }
  const std::uint64_t completed = observations.size();
  return json::make_object({{"observations", json::Value(std::move(observations))},
                            {"requested", count},
                            {"completed", completed}});
}

}  // namespace kelbrin::cli
