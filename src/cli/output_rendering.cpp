#include "cli/output_rendering.h"

#include <algorithm>

#include "cli/explanation_text.h"
#include "core/text.h"
#include "json/record_text_writer.h"
#include "json/writer.h"
#include "platform/command_line_text.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view read_explanation_schema = "kelbrin.read-explanation.v2";

constexpr std::string_view own_out_paths[] = {
    "bridge",         "analyze dump",   "builds capture",     "recipes export",
    "bundles export", "assets migrate", "assets materialize",
};

const json::Value* string_valued_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m : nullptr;
}

std::string compact_or_null(const json::Value* v) {
  return v == nullptr ? "null" : json::to_compact_string(*v);
}

std::string recipe_block(const json::Value& r) {
  std::string label = "saved recipe";
  if (const json::Value* build = r.find("build"); build != nullptr && build->is_object()) {
    if (const json::Value* key = string_valued_member(*build, "buildKey")) label = key->as_string();
  }
  std::string text = string_valued_member(r, "recipe")->as_string() + " (" + label + ")\n";
  const json::Value* result = r.find("result");
  text += result == nullptr ? "null" : json::to_pretty_string(*result);
  return text;
}

// A text member of `object` with its control characters escaped; none when absent.
std::optional<std::string> escaped_text_member(const json::Value& object, std::string_view key) {
  const json::Value* m = string_valued_member(object, key);
  if (m == nullptr) return std::nullopt;
  return escape_control_characters(m->as_string());
}

// What a step still needs, as lines a person reads: the code, then the
// message, the request, the next action and each recovery command, indented.
// Details without a code keep their compact JSON.
std::string remaining_step_text(const json::Value* details) {
  if (details == nullptr || !details->is_object() || string_valued_member(*details, "code") == nullptr) {
    return compact_or_null(details);
  }
  std::string text = *escaped_text_member(*details, "code");
  const auto line = [&](std::string_view label, const std::optional<std::string>& value) {
    if (value) text += "\n  " + std::string(label) + ": " + *value;
  };
  line("message", escaped_text_member(*details, "message"));
  line("request", escaped_text_member(*details, "requestId"));
  line("next", escaped_text_member(*details, "nextAction"));
  const json::Value* recovery = details->find("recovery");
  const json::Value* actions = recovery != nullptr && recovery->is_object() ? recovery->find("actions") : nullptr;
  if (actions == nullptr || !actions->is_array()) return text;
  for (const json::Value& action : actions->as_array()) {
    const json::Value* argv = action.is_object() ? action.find("argv") : nullptr;
    if (argv == nullptr || !argv->is_array()) continue;
    std::vector<std::string> words;
    for (const json::Value& word : argv->as_array()) {
      if (word.is_string()) words.push_back(word.as_string());
    }
    line("run", escape_control_characters(platform::command_line_text(words)));
  }
  return text;
}

std::string migration_summary(const json::Value& r) {
  const json::Value* data = r.find("data");
  const json::Value* completed = data != nullptr ? data->find("completedMethods") : nullptr;
  std::string label = "target";
  if (data != nullptr) {
    if (const json::Value* target = data->find("target")) {
      if (const json::Value* key = string_valued_member(*target, "buildKey")) label = key->as_string();
    }
  }
  std::string text =
      compact_or_null(completed) + " methods resolved for " + label + ". Operation: ";
  if (const json::Value* id = string_valued_member(r, "id")) text += id->as_string();
  const json::Value* remaining = data != nullptr ? data->find("remaining") : nullptr;
  if (remaining != nullptr && remaining->is_array()) {
    for (const json::Value& element : remaining->as_array()) {
      text += '\n';
      if (const json::Value* recipe = string_valued_member(element, "recipe")) text += recipe->as_string();
      text += " / ";
      if (const json::Value* method = string_valued_member(element, "method")) text += method->as_string();
      text += ": ";
      text += remaining_step_text(element.find("details"));
    }
  }
  return text;
}

std::string archive_summary(const json::Value& r) {
  std::string text = r.find("archived")->as_bool() ? "Recipe archived."
                                                   : "Investigation saved; archive needs inputs.";
  text += " Operation: ";
  if (const json::Value* id = string_valued_member(r, "operationId")) text += id->as_string();
  const json::Value* missing = r.find("missingFiles");
  if (missing != nullptr && missing->is_array() && !missing->as_array().empty()) {
    text += "\nMissing: ";
    bool first = true;
    for (const json::Value& file : missing->as_array()) {
      if (!first) text += ", ";
      first = false;
      text += file.is_string() ? file.as_string() : std::string("unknown input");
    }
  }
  const json::Value* verification = r.find("binaryVerification");
  if (verification != nullptr && verification->is_object()) {
    const json::Value* state = string_valued_member(*verification, "state");
    if (state != nullptr && state->as_string() != "not-applicable") {
      text += "\nBinary rules: " + state->as_string() + ".";
    }
  }
  return text;
}

// A member read as an unsigned count; anything else counts as zero.
std::uint64_t count_member(const json::Value* object, std::string_view key) {
  if (object == nullptr) return 0;
  const json::Value* m = object->find(key);
  return m != nullptr && m->is_u64() ? m->as_u64() : 0;
}

}  // namespace

OutputMode output_mode_of(const CommandInvocation& invocation) {
  if (has_flag(invocation.flags, "json")) return OutputMode::json;
  if (invocation.path == "explain" && option_value(invocation.options, "format") == "json") {
    return OutputMode::json;
  }
  return OutputMode::text;
}

Result<std::string> render_success_text(std::string_view path, const json::Value& r) {
  if (r.is_object()) {
    const json::Value* schema = string_valued_member(r, "schema");
    // Any read explanation reads as text; the validate answer only carries
    // the schema id of the document it checked.
    if (path != "validate" && schema != nullptr && schema->as_string() == read_explanation_schema) {
      return render_explanation_text(r);
    }
    if (string_valued_member(r, "recipe") != nullptr) return recipe_block(r);
    const json::Value* kind = string_valued_member(r, "kind");
    if (kind != nullptr && kind->as_string() == "migration") return migration_summary(r);
    const json::Value* archived = r.find("archived");
    if (archived != nullptr && archived->is_bool()) return archive_summary(r);
  }
  return json::to_pretty_string(r);
}

std::string render_success_json(const json::Value& result) {
  return json::to_compact_string(result);
}

std::string render_failure_json(const Error& error) {
  return json::to_compact_string(
      json::make_object({{"error", error_to_json(error)}, {"ok", false}}));
}

std::string render_failure_text(const Error& error) {
  std::string text = display_error(error);
  if (!error.details.is_null()) {
    text += '\n';
    text += json::to_pretty_string(error.details);
  }
  return text;
}

int success_exit_status(std::string_view path, const json::Value& r) {
  if (path == "recipes verify-location" || path == "recipes finalize") {
    const json::Value* complete = r.find("complete");
    return complete != nullptr && complete->is_bool() && complete->as_bool() ? 0 : 1;
  }
  if (path == "recipes history") {
    const json::Value* issues = r.find("issues");
    return issues != nullptr && issues->is_array() && !issues->as_array().empty() ? 1 : 0;
  }
  if (path == "builds capture" || path == "analyze dump") {
    // A capture that stopped early (a failed read, a budget, the process
    // gone, a module that could not be captured) is archived and printed,
    // but is no complete capture.
    const json::Value* nested = r.find("capture");
    const json::Value& capture = nested != nullptr && nested->is_object() ? *nested : r;
    const json::Value* stopped = capture.find("captureStopped");
    const json::Value* uncaptured = capture.find("uncapturedModules");
    const bool incomplete = (stopped != nullptr && stopped->is_bool() && stopped->as_bool()) ||
                            (uncaptured != nullptr && uncaptured->is_array() && !uncaptured->as_array().empty());
    return incomplete ? 1 : 0;
  }
  if (path == "regressions run") {
    const json::Value* report = r.find("report");
    const json::Value* summary = (report != nullptr ? *report : r).find("summary");
    if (count_member(summary, "fail") != 0) return 1;
    if (count_member(summary, "insufficientEvidence") != 0) return 2;
    return 0;
  }
  return 0;
}

int failure_exit_status(const Error& error) {
  return error.code == "REGRESSION_CASES_MISSING" ? 2 : 1;
}

bool writes_own_out(std::string_view path) {
  return std::find(std::begin(own_out_paths), std::end(own_out_paths), path) !=
         std::end(own_out_paths);
}

void make_text_valid_utf8(json::Value& value) { json::mend_invalid_utf8(value); }

void make_text_valid_utf8(Error& error) {
  if (!is_valid_utf8(error.code)) error.code = to_valid_utf8(error.code);
  if (!is_valid_utf8(error.message)) error.message = to_valid_utf8(error.message);
  make_text_valid_utf8(error.details);
}

}  // namespace kelbrin::cli
