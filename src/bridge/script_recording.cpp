/*
 * Reads and checks the lists of module files a script run loaded, and the recordings that hold
 * them. A trace text becomes entries sorted by path, whose stored hashes can later be compared
 * with fresh hashes of the files. Functions that take a whole recording handle the multi-epoch
 * form by calling themselves on each epoch, so an epoch is treated like a document of its own. No
 * state is kept between calls, and a check ends at its first failure.
 */
#include "bridge/script_recording.h"

#include <map>

#include "bridge/bridge_errors.h"
#include "bridge/script_files.h"
#include "bridge/script_frames.h"
#include "core/text.h"
#include "json/reader.h"

namespace kelbrin::bridge {
namespace {

// A missing member and one of another type both become the empty text. The result is a copy, so it
// stays usable after the value it came from is moved.
std::string text_or_empty(const json::Value& value) {
  return value.is_string() ? value.as_string() : std::string();
}

Error recording_invalid(std::string message) {
  return new_error(error_code::recording_invalid, std::move(message));
}

// Expects a recording with shared values already merged in, since it looks at this object alone.
// The context is checked before the scope and the dependencies, so a recording with several faults
// reports the context first.
Result<void> check_epoch_document(const json::Value& recording) {
  const json::Value& context = recording.member_or_null("context");
  if (!has_protocol(context)) {
    return fail(recording_invalid("context must be a kelbrin.script-bridge.v1 start frame"));
  }
  if (context.member_or_null("entry") != recording.member_or_null("entry")) {
    return fail(recording_invalid("context entry differs from the recording's entry"));
  }
  const json::Value& legacy = recording.member_or_null("legacyInput");
  // Only a boolean true selects the legacy scope; an absent or non-boolean legacyInput counts as a
  // fresh recording. The text must then match exactly.
  const std::string_view scope =
      legacy.is_bool() && legacy.as_bool() ? legacy_replay_scope : fresh_replay_scope;
  const json::Value& recorded_scope = recording.member_or_null("replayScope");
  if (!recorded_scope.is_string() || recorded_scope.as_string() != scope) {
    return fail(recording_invalid("replayScope does not match legacyInput"));
  }
  const json::Value& dependencies = recording.member_or_null("dependencies");
  // An absent list is accepted here, as is an entry without a text path, which is skipped and
  // leaves the last compared path in place.
  if (!dependencies.is_array()) return {};
  const std::string* previous = nullptr;
  for (const json::Value& entry : dependencies.as_array()) {
    const json::Value& path = entry.member_or_null("path");
    if (!path.is_string()) continue;
    // Strictly less, so one comparison finds both disorder and repeats: "a", "b", "b" fails at the
    // third entry because "b" is not less than itself.
    if (previous != nullptr && !(*previous < path.as_string())) {
      return fail(recording_invalid("dependencies must name each path once, in ascending order"));
    }
    // Points into the recording, which the loop only reads, so the pointer stays valid until the
    // next comparison.
    previous = &path.as_string();
  }
  return {};
}

}  // namespace

Result<std::vector<json::Value>> read_trace_dependencies(std::string_view trace_path) {
  KELBRIN_TRY(std::string text, read_script_file(trace_path, max_trace_file_bytes));
  if (!is_valid_utf8(text)) {
    return fail(error_from_io_message(std::string(trace_path) +
                                      ": stream did not contain valid UTF-8"));
  }
  // The map does two jobs: it drops repeated paths and yields the strictly ascending order that
  // check_epoch_document demands of the finished recording.
  std::map<std::string, json::Value> by_path;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    // Accepts lines that end in CR LF by dropping the CR before parsing.
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto value = json::parse_json_text(line);
    if (!value) return fail(json::error_from_json(value.error()));
    // The key is copied out before the value is moved into the map on the next line; the order of
    // the two must stay.
    std::string key = text_or_empty(value->member_or_null("path"));
    by_path.insert_or_assign(std::move(key), std::move(*value));
    // A last line without a line feed ends the loop here. With one, start reaches the text's size
    // and the loop condition ends it, so no empty line is parsed after a final line feed.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<json::Value> dependencies;
  dependencies.reserve(by_path.size());
  for (auto& [path, value] : by_path) dependencies.push_back(std::move(value));
  return dependencies;
}

Result<void> check_dependencies_unchanged(const std::vector<json::Value>& dependencies) {
  for (const json::Value& entry : dependencies) {
    std::string path = text_or_empty(entry.member_or_null("path"));
    KELBRIN_TRY(FileDigest digest, hash_script_file(path));
    // Compared as JSON values, so an entry whose sha256 is absent or not text counts as changed.
    if (entry.member_or_null("sha256") != json::Value(digest.sha256)) {
      return fail(error_code::dependency_changed,
                  std::string(message::changed_during_execution) + path);
    }
  }
  return {};
}

// A closure that is not an array passes with nothing checked. Otherwise the first bad entry
// decides the error, and its code tells the cases apart: no path text, a file that cannot be
// hashed, or a hash that differs.
Result<void> check_closure_files(const json::Value& closure) {
  if (!closure.is_array()) return {};
  for (const json::Value& entry : closure.as_array()) {
    const json::Value& path = entry.member_or_null("path");
    if (!path.is_string()) {
      return fail(error_code::dependency_invalid, std::string(message::dependency_path_missing));
    }
    Result<FileDigest> digest = hash_script_file(path.as_string());
    if (!digest) {
      return fail(error_code::dependency_missing,
                  path.as_string() + ": " + digest.error().message);
    }
    if (text_or_empty(entry.member_or_null("sha256")) != digest->sha256) {
      return fail(error_code::dependency_changed, path.as_string());
    }
  }
  return {};
}

Result<void> check_recording_replay_coverage(const json::Value& recording) {
  if (!recording.is_object()) {
    return fail(error_code::replay_coverage_missing, std::string(message::coverage_missing));
  }
  const json::Value& epochs = recording.member_or_null("epochs");
  // With an epoch list the answer depends on the epochs alone, and an empty list passes.
  if (epochs.is_array()) {
    for (const json::Value& epoch : epochs.as_array()) {
      KELBRIN_CHECK(check_recording_replay_coverage(epoch));
    }
    return {};
  }
  if (!recording.member_or_null("rpcSequence").is_array()) {
    return fail(error_code::replay_coverage_missing, std::string(message::coverage_missing));
  }
  if (!recording.member_or_null("nodeVersion").is_string()) {
    return fail(error_code::runtime_changed, std::string(message::runtime_identity_missing));
  }
  return {};
}

json::Value effective_epoch_recording(const json::Value& recording, const json::Value& epoch) {
  json::Object merged = recording.is_object() ? recording.as_object() : json::Object();
  // Without this, an epoch that has no list of its own would inherit the outer one, and
  // check_script_recording_document would recurse without end.
  merged.erase("epochs");
  if (epoch.is_object()) {
    // The epoch's value wins: shared {complete: true, entry: A} with epoch {complete: false} gives
    // {complete: false, entry: A}.
    for (const json::Member& member : epoch.as_object()) merged.set(member.key, member.value);
  }
  return json::Value(std::move(merged));
}

// Entries are gathered as they stand: a path loaded in two epochs appears twice, and the result is
// not sorted across epochs.
std::vector<json::Value> collect_recording_dependencies(const json::Value& recording) {
  std::vector<json::Value> out;
  if (!recording.is_object()) return out;
  const json::Value& epochs = recording.member_or_null("epochs");
  if (epochs.is_array()) {
    for (const json::Value& epoch : epochs.as_array()) {
      std::vector<json::Value> inner = collect_recording_dependencies(epoch);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  }
  const json::Value& dependencies = recording.member_or_null("dependencies");
  if (dependencies.is_array()) {
    out.insert(out.end(), dependencies.as_array().begin(), dependencies.as_array().end());
  }
  return out;
}

Result<void> check_script_recording_document(const json::Value& document) {
  const json::Value& epochs = document.member_or_null("epochs");
  if (epochs.is_array()) {
    for (const json::Value& epoch : epochs.as_array()) {
      // Merged before checking, so that a context or entry shared by all epochs is seen in each of
      // them.
      KELBRIN_CHECK(check_script_recording_document(effective_epoch_recording(document, epoch)));
    }
    return {};
  }
  // A document without a context is left alone here and passes.
  if (!document.is_object() || !document.find("context")) return {};
  return check_epoch_document(document);
}

}  // namespace kelbrin::bridge
