/*
 * Runs a compiled profile against a live process and assembles one JSON result. `query_operation`
 * loads the profile and picks the module, `run_profile_fields` checks the process identity before
 * and after, and `run_selected_fields` does the work in between. The field loop passes state
 * through two objects: `FieldRunContext` carries the shared root and the watch lists, and
 * `RunAccumulators` collects values, rejections and consistency entries. Order matters: parameters
 * are bound and required before a field is read, a field comes after those it derives from, and
 * watched sources are re-read before their fields may be called checked.
 */
#include "runtime/evaluation/profile_field_run.h"

#include <map>
#include <set>

#include "core/sha256.h"
#include "json/writer.h"
#include "runtime/evaluation/consistency_rereads.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/evaluation/field_evaluation.h"
#include "runtime/evaluation/field_run_context.h"
#include "runtime/evaluation/run_parameters.h"
#include "runtime/evaluation/run_session.h"
#include "runtime/memory/session_operations.h"
#include "runtime/operation_results.h"
#include "runtime/profile/derived_fields.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;
using profile::member_or_null;

using FieldEntries = std::map<std::string, json::Value, std::less<>>;

/// What the field loop gathers.
struct RunAccumulators {
  // Holds an entry for each evaluated field, null when the field was rejected, so derived fields
  // later in the order can look their inputs up here.
  profile::FieldValues values;
  FieldEntries indeterminate;
  FieldEntries consistency;
  // Sum of the counts the re-checks return; a total above zero makes the overall consistency
  // status "checked".
  std::uint64_t identity_reads = 0;
  /// Fields whose status waits for the re-check that covers them.
  std::vector<std::string> pending_checked;
};

// Builds the per-field entry. `checks` names "identity_sources" for "checked" and stays an empty
// array for "rejected" and "not_checked", so the member is present in each case.
json::Value consistency_entry(std::string_view status) {
  json::Object entry;
  entry.set("status", status);
  json::Array checks;
  if (status == "checked") checks.emplace_back("identity_sources");
  entry.set("checks", json::Value(std::move(checks)));
  return json::Value(std::move(entry));
}

/// Settles the pending fields once their re-check ran (or could not).
void settle_pending(RunAccumulators& acc, bool rechecked) {
  for (const std::string& name : acc.pending_checked)
    acc.consistency[name] = consistency_entry(rechecked ? "checked" : "not_checked");
  acc.pending_checked.clear();
}

// Compares location as well as content: a module loaded again at another base counts as changed
// even when its hash is the same.
bool modules_equal(const Module& a, const Module& b) {
  return a.base == b.base && a.size == b.size && a.name == b.name && a.path == b.path &&
         a.executableSha256 == b.executableSha256;
}

// A profile without a `module` object, or one whose object carries no hash, is not bound and
// passes. `sha256` wins over `executableSha256` when both are present.
Result<void> check_module_binding(const json::Value& document, const Module& module) {
  const json::Value& bound = member_or_null(document, "module");
  if (!bound.is_object()) return {};
  const json::Value* expected = bound.find("sha256");
  if (expected == nullptr) expected = bound.find("executableSha256");
  if (expected != nullptr && *expected != json::Value(module.executableSha256))
    return fail(error_code::module_identity_mismatch, std::string(msg::module_hash_differs));
  return {};
}

// Records a step that rests on no memory reads of its own. The current event count is passed as
// the first event, so events from earlier fields are not cited.
void record_plain_step(RunSession& run, std::string_view kind, json::Value input,
                       json::Value output, std::string_view status) {
  if (!run.explaining()) return;
  const std::size_t now = run.event_count();
  run_record_step(run, kind, std::move(input), std::move(output), status, {}, now);
}

// A budget that stopped a field names it. A program's own limits bound only
// that program (its SELECTOR_BUDGET names it); the session's budgets are
// the run's.
Error naming_budget_field(Error error, const std::string& field) {
  // The suffix test also matches SELECTOR_BUDGET, which then gains the field name beside its own
  // details. Details that are neither null nor an object are left alone, and a `field` already
  // present is kept.
  if (!error.code.ends_with("_BUDGET")) return error;
  if (error.details.is_null()) error.details = json::Value(json::Object{});
  if (!error.details.is_object()) return error;
  json::Object& details = error.details.as_object();
  if (details.find("field") == nullptr) details.set("field", field);
  return error;
}

json::Value values_object(const profile::FieldValues& values) {
  json::Object out;
  for (const auto& [name, value] : values) out.set(name, value);
  return json::Value(std::move(out));
}

// Evaluates the selection plus whatever the dependency order brings in, then filters the values at
// the end. An error other than a rejection or an indeterminate derivation returns at once, and the
// accumulated values are dropped with it.
Result<json::Value> run_selected_fields(RunSession& run, const profile::CompiledProfile& compiled,
                                        const Module& module, const json::Value& parameters,
                                        const std::vector<std::string>& selection) {
  const json::Value& document = compiled.document;
  KELBRIN_CHECK(check_module_binding(document, module));
  KELBRIN_TRY(BoundParameters bound, bind_run_parameters(document, parameters));
  const json::Value& fields = member_or_null(document, "fields");
  if (!fields.is_object())
    return fail(profile::error_code::profile_invalid, std::string(msg::expected_object));
  KELBRIN_TRY(const std::vector<std::string> order,
              profile::order_fields_by_dependency(
                  fields, selection.empty() ? compiled.field_order : selection, false));

  // Collected from the ordered fields rather than the whole profile, so a program in a field that
  // does not run cannot change how re-checks are scheduled.
  const BudgetPrograms programs = collect_budget_programs(document, order);
  std::set<std::string, std::less<>> names(order.begin(), order.end());
  // Goes through the names in ascending order, not evaluation order, so with several parameters
  // missing the one reported does not depend on dependencies. Running before the loop, it fails
  // before any field is evaluated.
  for (const std::string& name : names) {
    KELBRIN_CHECK(require_field_parameters(member_or_null(fields, name), bound));
  }
  // `reads` is empty exactly when the fields hold no selector, collection or predicate. With at
  // least one, the re-check waits for the end of the run instead of following each group.
  const bool budgeted = !programs.reads.empty();

  FieldRunContext context(run, document, module, std::move(bound));
  RunAccumulators acc;
  std::vector<std::optional<std::string>> keys;
  keys.reserve(order.size());
  // Keys are computed up front because the loop compares a field with both its neighbours. They
  // sit at the same index as `order`.
  for (const std::string& name : order) keys.push_back(shared_root_key(member_or_null(fields, name)));

  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& name = order[i];
    const json::Value& definition = member_or_null(fields, name);
    explanation::set_explanation_field(run.recorder, name);
    {
      json::Object input;
      input.set("field", name);
      input.set("contract", definition);
      record_plain_step(run, "field-contract", json::Value(std::move(input)), json::Value(),
                        "success");
    }
    // Sharing needs two adjacent fields with equal keys. For keys A, A, none, A the first two form
    // a group, the third stands alone, and the fourth starts afresh although its key was seen
    // before.
    const bool joined_next = i + 1 < order.size() && keys[i] && keys[i + 1] && *keys[i] == *keys[i + 1];
    const bool joined_previous = i > 0 && keys[i] && keys[i - 1] && *keys[i] == *keys[i - 1];
    if (joined_previous) {
      context.share_root = true;
    } else {
      // The first field of a group, or a lone field, drops the cached root so that an address
      // found for an earlier group cannot be reused. Later members skip this and keep the cache.
      context.share_root = joined_next;
      context.root_cached = false;
      context.cached_root_address.reset();
    }

    json::Value value;
    const json::Value* derive = definition.find("derive");
    if (derive != nullptr) {
      Result<json::Value> derived = profile::evaluate_derived_field(*derive, acc.values, 0);
      // Recorded before the result is examined, so a failed derivation leaves its step too,
      // together with the values it could see.
      explanation::record_derive_step(run.recorder, *derive, values_object(acc.values), derived);
      if (derived) {
        value = std::move(*derived);
      } else if (derived.error().code == profile::error_code::derive_indeterminate) {
        // An indeterminate derivation keeps its null value and gives its reason under
        // `indeterminate`; other derivation errors end the run. Derived fields get no consistency
        // entry, since they read no memory themselves.
        json::Object reason;
        reason.set("reason", derived.error().message);
        acc.indeterminate[name] = json::Value(std::move(reason));
      } else {
        return std::unexpected(std::move(derived).error());
      }
    } else {
      // Set again for each field that reads, so a module chosen while evaluating one field does
      // not carry over to the next.
      context.current_module = module;
      Result<json::Value> evaluated = run_field_with_evidence(context, definition);
      if (evaluated) {
        value = std::move(*evaluated);
      } else if (evaluated.error().code == error_code::guard_rejected ||
                 evaluated.error().code == error_code::predicate_rejected) {
        // Guard and predicate rejections are answers about one field: the value stays null and the
        // error becomes its entry. Other errors end the run.
        acc.indeterminate[name] = runtime_error_into_json(std::move(evaluated).error());
      } else {
        return std::unexpected(naming_budget_field(std::move(evaluated).error(), name));
      }
      // The consistency entry: rejected at once; otherwise "checked" only
      // once the re-check covering this field has run.
      const WatchLists& lists = context.lists;
      // The value decides first: a rejected field is marked at once, even if its evaluation left
      // watched reads behind. Pointer sources alone make a field pending only in a budgeted run.
      if (value.is_null()) {
        acc.consistency[name] = consistency_entry("rejected");
      } else if (!lists.watched_reads.empty() || (budgeted && !lists.pointer_sources.empty())) {
        acc.pending_checked.push_back(name);
      } else {
        acc.consistency[name] = consistency_entry("not_checked");
      }
      // The group's (or field's) re-check, when no program budget defers
      // it to the end of the run.
      if (!budgeted && !joined_next) {
        // The last member of a group may be rejected while earlier members still wait, so a
        // pending name is enough to start the re-check. With nothing pending and a null value
        // there is no result to confirm, and it is skipped.
        if (!acc.pending_checked.empty() || !value.is_null()) {
          KELBRIN_TRY(const std::uint64_t count,
                      recheck_field_sources(context.lists, run, false));
          acc.identity_reads += count;
          settle_pending(acc, true);
        }
        // Cleared even when the re-check was skipped; otherwise the next group would re-read the
        // sources of a rejected field. Budgeted runs do not come here and keep collecting until
        // the end.
        clear_watch_lists(context.lists);
      }
    }
    // The loop records a result step for derived fields here. A null value is still wrapped in
    // `Ok`, and the status "partial" marks it.
    if (derive != nullptr) {
      json::Object input;
      input.set("contract", definition);
      json::Object output;
      output.set("Ok", value);
      record_plain_step(run, "field-result", json::Value(std::move(input)),
                        json::Value(std::move(output)), value.is_null() ? "partial" : "success");
    }
    // Must come last, because the value is moved away and the steps above still read it.
    acc.values.insert_or_assign(name, std::move(value));
  }
  explanation::set_explanation_field(run.recorder, std::nullopt);

  if (budgeted) {
    KELBRIN_TRY(const std::uint64_t count, recheck_field_sources(context.lists, run, true));
    acc.identity_reads += count;
  }
  // In a run without program budgets the list is already empty here, since the last field of each
  // group settled it. In a budgeted run this settles the fields together, after the single
  // re-check has succeeded.
  settle_pending(acc, true);

  // Looks up again each module the run used by name. A module that moved or was replaced meanwhile
  // would make addresses computed from its old base meaningless, so the run fails and shows both
  // observations.
  for (const auto& [name, cached] : context.module_map) {
    KELBRIN_TRY(const Module fresh, session_module_by_name(run.session, name));
    if (!modules_equal(cached, fresh)) {
      json::Object details;
      details.set("before", module_to_json(cached));
      details.set("after", module_to_json(fresh));
      return std::unexpected(error_with_details(
          new_error(error_code::module_changed, std::string(msg::module_changed)),
          json::Value(std::move(details))));
    }
  }

  // Drops the values of fields that ran only as dependencies. Their consistency and indeterminate
  // entries stay, which can explain why a selected derived field is null.
  if (!selection.empty()) {
    const std::set<std::string, std::less<>> selected(selection.begin(), selection.end());
    std::erase_if(acc.values, [&](const auto& entry) { return !selected.contains(entry.first); });
  }

  json::Object consistency;
  // A constant, because the fields are read one after another and not as one snapshot.
  consistency.set("atomic", false);
  {
    json::Object per_field;
    for (auto& [name, entry] : acc.consistency) per_field.set(name, std::move(entry));
    consistency.set("fields", json::Value(std::move(per_field)));
  }
  consistency.set("status", acc.identity_reads > 0 ? "checked" : "not_checked");
  consistency.set("identityReads", acc.identity_reads);

  json::Object indeterminate;
  for (auto& [name, entry] : acc.indeterminate) indeterminate.set(name, std::move(entry));

  json::Object result;
  result.set("consistency", json::Value(std::move(consistency)));
  result.set("fields", values_object(acc.values));
  result.set("indeterminate", json::Value(std::move(indeterminate)));
  result.set("module", module_to_json(module));
  result.set("modules", module_map_to_json(context.module_map));
  result.set("profileSha256", compiled.profile_sha256);
  result.set("usage", read_usage_to_json(ReadUsage{run.session.reads(), run.session.bytes(),
                                                   run.session.iterations()}));
  return json::Value(std::move(result));
}

// A hash directly in the document wins over `executable.sha256`, and a profile with neither
// passes. A process whose hash could not be had gets its own error, so that it is not mistaken for
// the wrong executable.
Result<void> check_executable_binding(const json::Value& document, const ProcessIdentity& identity) {
  const json::Value* expected = document.find("executableSha256");
  if (expected == nullptr) {
    const json::Value& executable = member_or_null(document, "executable");
    if (executable.is_object()) expected = executable.find("sha256");
  }
  if (expected == nullptr) return {};
  if (identity.executableSha256.empty())
    return fail(error_code::exe_identity_unavailable, std::string(msg::exe_identity_unavailable));
  if (*expected != json::Value(identity.executableSha256))
    return fail(error_code::module_identity_mismatch, std::string(msg::exe_hash_differs));
  return {};
}

}  // namespace

Result<json::Value> run_profile_fields(MemorySession& session,
                                       const profile::CompiledProfile& profile,
                                       const Module& module, json::Value parameters,
                                       const std::vector<std::string>& selection,
                                       explanation::ExplanationRecorder* recorder) {
  if (module.base == 0)
    return fail(error_code::module_base_unavailable, std::string(msg::module_base_unavailable));
  KELBRIN_TRY(const ProcessIdentity before, observe_process_identity(session));
  KELBRIN_CHECK(check_executable_binding(profile.document, before));
  // The run puts the session's own limits back whatever the outcome.
  RunSession run{session, recorder};
  // The outcome is held back, not returned on failure, because a process that changed during the
  // run explains other errors. The second observation comes first, and its own failure or a
  // difference replaces the outcome.
  Result<json::Value> outcome = run_selected_fields(run, profile, module, parameters, selection);
  KELBRIN_TRY(const ProcessIdentity after, observe_process_identity(session));
  if (after.pid != before.pid || after.alive != before.alive || after.instance != before.instance ||
      after.executablePath != before.executablePath ||
      after.executableSha256 != before.executableSha256)
    return fail(error_code::process_changed, std::string(msg::process_changed));
  return outcome;
}

// Two fields may share a root only when the lookup is the whole search and their chains merely add
// offsets. Including the module keeps equal roots in different modules apart.
std::optional<std::string> shared_root_key(const json::Value& field) {
  if (field.find("derive") != nullptr) return std::nullopt;
  const json::Value& root = member_or_null(field, "root");
  if (!root.is_object() || root.find("lookup") == nullptr) return std::nullopt;
  const json::Value& chain = member_or_null(field, "pointerChain");
  if (chain.is_array()) {
    for (const json::Value& step : chain.as_array()) {
      const json::Value* dereference = step.find("dereference");
      // `dereference` must be present and exactly false; a step that leaves it out disqualifies
      // the field. A field with no chain array, or an empty one, still qualifies.
      const bool offset_only = step.is_object() && dereference != nullptr &&
                               *dereference == json::Value(false) && step.find("lookup") == nullptr;
      if (!offset_only) return std::nullopt;
    }
  }
  json::Object key;
  key.set("root", root);
  key.set("module", member_or_null(field, "module"));
  return sha256_hex(json::canonical_json(json::Value(std::move(key))));
}

std::optional<std::string> shared_root_key_of(const json::Value& profile, const std::string& name) {
  return shared_root_key(member_or_null(member_or_null(profile, "fields"), name));
}

Result<json::Value> query_operation(MemorySession& session, const json::Value& request) {
  KELBRIN_TRY(const profile::CompiledProfile compiled,
              profile::load_profile(member_or_null(request, "profile")));
  std::string module_name(default_query_module);
  const json::Value& requested = member_or_null(request, "module");
  const json::Value& bound = member_or_null(compiled.document, "module");
  // The module named in the request wins over the profile's, and the default applies when neither
  // gives a string. The hash binding is still checked later, so naming another module does not get
  // round it.
  if (requested.is_string()) {
    module_name = requested.as_string();
  } else if (bound.is_object()) {
    const json::Value& name = member_or_null(bound, "name");
    if (name.is_string()) module_name = name.as_string();
  }
  KELBRIN_TRY(const Module module, session_module_by_name(session, module_name));
  const json::Value* parameters = request.find("parameters");
  std::vector<std::string> selection;
  // A missing, non-array or empty `fields` leaves the selection empty, which runs the profile's
  // full field order.
  if (const json::Value* fields = request.find("fields"); fields != nullptr && fields->is_array()) {
    for (const json::Value& name : fields->as_array())
      if (name.is_string()) selection.push_back(name.as_string());
  }
  return run_profile_fields(session, compiled, module,
                            parameters != nullptr ? *parameters : json::Value::object(), selection);
}

}  // namespace kelbrin::runtime::evaluation
