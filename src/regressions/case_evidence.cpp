#include "regressions/case_evidence.h"

#include <set>

#include "core/text.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "regressions/regression_errors.h"
#include "regressions/regression_helpers.h"

namespace kelbrin::regressions {
namespace {

const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value& m = object.member_or_null(key);
  return m.is_string() ? &m.as_string() : nullptr;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool complete_build(const BuildIdentity& build) {
  if (is_blank_text(build.product) || is_blank_text(build.buildKey)) return false;
  if (build.executableSha256.size() != 64) return false;
  for (char c : build.executableSha256) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

/// The reader result of the recorded command result ({Ok: envelope} or the value itself).
const json::Value& recorded_reader_result(const json::Value& recording) {
  const json::Value& result = recording.member_or_null("result");
  const json::Value* b = &result;
  if (result.is_object() && result.find("Ok") != nullptr) b = result.find("Ok");
  if (b->is_object() && b->find("result") != nullptr) return *b->find("result");
  return *b;
}

}  // namespace

Result<void> derive_case_evidence(RegressionCase& c, const json::Value& recording,
                                  const store::RecipeManifest& manifest) {
  const json::Value& events = recording.member_or_null("memory").member_or_null("events");
  if (!events.is_array()) return fail(error_code::recording_invalid, std::string(message::events_absent));

  std::vector<const json::Value*> identities;
  for (const json::Value& event : events.as_array()) {
    const std::string* op = string_member(event, "operation");
    const json::Value& response = event.member_or_null("response");
    if (op != nullptr && *op == "identity" && response.is_object() && response.find("Ok") != nullptr) {
      identities.push_back(response.find("Ok"));
    }
  }
  std::set<std::string, std::less<>> executables;
  for (const json::Value* identity : identities) {
    const std::string* sha = string_member(*identity, "executableSha256");
    if (sha != nullptr && !sha->empty()) executables.insert(*sha);
  }
  if (executables.size() > 1) return fail(error_code::process_changed, std::string(message::multiple_executables));

  const json::Value& context = recording.member_or_null("context");
  const json::Value& binding = context.member_or_null("binding");
  std::optional<BuildIdentity> target;
  if (binding.member_or_null("target").is_object()) {
    KELBRIN_TRY(target,
                json::read(json::build_identity_record(), binding.member_or_null("target")));
  }

  std::optional<BuildIdentity> build;
  if (c.build) {
    build = c.build;
  } else if (target) {
    build = target;
  } else if (executables.contains(manifest.build.executableSha256)) {
    build = manifest.build;
  }

  std::vector<ModuleIdentity> modules;
  const json::Value& bound_modules = binding.member_or_null("modules");
  if (bound_modules.is_array()) {
    KELBRIN_TRY(modules, json::read(json::codec::list(json::module_identity_record()), bound_modules));
    if (modules.empty()) modules = manifest.modules;
  } else {
    modules = !c.modules.empty() ? c.modules : manifest.modules;
  }

  json::Array missing;
  if (!build) {
    missing.emplace_back("exact product/build/EXE identity");
  } else if (!complete_build(*build)) {
    return fail(kelbrin::error_code::build_identity_invalid, std::string(build_identity_message::invalid));
  }
  if (build && c.build && target) {
    if (build->product != target->product || build->buildKey != target->buildKey ||
        build->executableSha256 != target->executableSha256 || target->executableSha256.size() != 64) {
      return fail(error_code::build_mismatch, std::string(message::build_mismatch));
    }
  }
  if (build && !executables.contains(build->executableSha256)) missing.emplace_back("recorded process EXE identity");

  const std::vector<const json::Value*> recorded_modules = find_module_event_responses(events);
  for (const ModuleIdentity& module : modules) {
    bool matched = false;
    for (const json::Value* recorded : recorded_modules) {
      const std::string* name = string_member(*recorded, "name");
      const std::string* sha = string_member(*recorded, "executableSha256");
      if (name != nullptr && sha != nullptr && equal_ignoring_ascii_case(*name, module.name) &&
          *sha == module.sha256) {
        matched = true;
        break;
      }
    }
    if (!matched) missing.emplace_back("recorded module " + module.name + " SHA256");
  }

  for (const json::Value* identity : identities) {
    const std::string* instance = string_member(*identity, "instance");
    if (instance == nullptr || !(instance->starts_with("fixture") || instance->starts_with("synthetic"))) continue;
    if (c.scenario.origin != "synthetic") {
      return fail(error_code::synthetic_label_required, std::string(message::synthetic_label));
    }
    break;
  }

  c.build = build;
  c.modules = std::move(modules);

  std::uint64_t reads = 0;
  for (const json::Value& event : events.as_array()) {
    const std::string* op = string_member(event, "operation");
    if (op != nullptr && *op == "read") ++reads;
  }
  const json::Value& reader_result = recorded_reader_result(recording);
  const json::Value* reader_scope = reader_result.is_object() ? reader_result.find("scope") : nullptr;
  const json::Value* replay_scope = context.member_or_null("script").is_object()
                                        ? context.member_or_null("script").find("replayScope")
                                        : nullptr;
  json::Value scope = json::make_object({
      {"recordedReaderScope", reader_scope != nullptr ? *reader_scope : json::Value()},
      {"recordedEmittedScopes",
       json::Value(first_scope_values(reader_result.member_or_null("emitted")))},
      {"scriptReplayScope", replay_scope != nullptr ? *replay_scope : json::Value()},
      {"semanticMeaningProven", json::Value(false)},
  });
  const bool verified = missing.empty();
  c.evidence = json::make_object({
      {"identityVerified", json::Value(verified)},
      {"missingIdentityEvidence", json::Value(std::move(missing))},
      {"memoryEvents", json::Value(static_cast<std::uint64_t>(events.as_array().size()))},
      {"readEvents", json::Value(reads)},
      {"scope", std::move(scope)},
      {"originalResultUsedForPass", json::Value(false)},
  });
  return {};
}

}  // namespace kelbrin::regressions
