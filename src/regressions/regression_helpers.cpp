/*
 * Provides lookups and conversions over asset references, recorded events and stored records, plus
 * the mapping from an error code to a result status. The functions share no state and, apart from
 * sort_and_dedup_asset_refs, leave their input unchanged. Where a result holds pointers, they
 * point into the caller's data, which has to outlive them and stay unmodified. JSON input that is
 * not an array gives an empty list rather than an error.
 */
#include "regressions/regression_helpers.h"

#include <algorithm>
#include <array>

#include "json/record.h"
#include "json/writer.h"

namespace kelbrin::regressions {
namespace {

constexpr std::string_view recording_kind = "recording";

// Codes whose case lacked evidence rather than failed.
constexpr std::array<std::string_view, 25> insufficient_codes = {
    "READ_SHORT",         "SHORT_READ",          "READ_BUDGET",           "TIME_BUDGET",
    "PARTIAL_READ",       "ASSET_MISSING",       "SCRIPT_TIMEOUT",        "PROCESS_EXITED",
    "PAGE_UNREADABLE",    "PROCESS_CHANGED",     "MODULE_NOT_FOUND",      "ITERATION_BUDGET",
    "NODE_UNAVAILABLE",   "BINDING_CONFLICT",    "SCRIPT_HOST_CHANGED",   "ASSET_HASH_MISMATCH",
    "BUILD_VALUE_REQUIRED", "TARGET_HASH_REQUIRED", "BUILD_BINDING_REQUIRED", "SCRIPT_RUNTIME_CHANGED",
    "SOURCE_IDENTITY_MISMATCH", "SCRIPT_DEPENDENCY_MISSING", "SCRIPT_DEPENDENCY_CHANGED",
    "REGRESSION_IDENTITY_MISSING", "SOURCE_MODULE_IDENTITY_MISMATCH"};

// On true, `ok` points into `event`. On false it may be untouched or null, so it is read only
// after a true result. {"operation":"module","response":{"Ok":{}}} matches "module"; a response
// object without an "Ok" member does not.
bool has_ok(const json::Value& event, std::string_view operation, const json::Value*& ok) {
  if (!event.is_object()) return false;
  const json::Value* op = event.find("operation");
  if (op == nullptr || !op->is_string() || op->as_string() != operation) return false;
  const json::Value* response = event.find("response");
  if (response == nullptr || !response->is_object()) return false;
  ok = response->find("Ok");
  return ok != nullptr;
}

}  // namespace

// Digests are compared as text, so the same digest in upper-case hex does not match a lower-case
// one.
bool any_string_equals(std::span<const AssetRef> refs, std::string_view sha256) {
  return std::any_of(refs.begin(), refs.end(), [&](const AssetRef& r) { return r.sha256 == sha256; });
}

const AssetRef* find_recording_asset(std::span<const AssetRef> refs, std::string_view sha256, std::uint64_t bytes) {
  for (const AssetRef& ref : refs) {
    if (ref.sha256 == sha256 && ref.bytes == bytes && ref.kind == recording_kind) return &ref;
  }
  return nullptr;
}

// The pointers refer to elements of `refs`; growing or reordering the underlying list invalidates
// them.
std::vector<const AssetRef*> collect_script_source_assets(std::span<const AssetRef> refs) {
  std::vector<const AssetRef*> out;
  for (const AssetRef& ref : refs) {
    if (ref.kind == script_source_kind) out.push_back(&ref);
  }
  return out;
}

std::vector<AssetRef> collect_unlisted_script_sources(std::span<const AssetRef> refs,
                                                      const std::set<std::string, std::less<>>& paths) {
  std::vector<AssetRef> out;
  for (const AssetRef& ref : refs) {
    // A script source without a path cannot be matched against `paths`, so it is kept, as is an
    // entry of another kind whose path is listed.
    if (ref.kind == script_source_kind && ref.path && paths.contains(*ref.path)) continue;
    out.push_back(ref);
  }
  return out;
}

std::vector<const json::Value*> find_module_event_responses(const json::Value& events) {
  std::vector<const json::Value*> out;
  if (!events.is_array()) return out;
  for (const json::Value& event : events.as_array()) {
    const json::Value* ok = nullptr;
    // The singular form contributes its Ok value whatever its JSON type, while the plural form
    // contributes one pointer per array element. A "module" event followed by a "modules" event
    // with two elements gives three pointers.
    if (has_ok(event, "module", ok)) {
      out.push_back(ok);
    } else if (has_ok(event, "modules", ok) && ok->is_array()) {
      for (const json::Value& module : ok->as_array()) out.push_back(&module);
    }
  }
  return out;
}

// Scopes are copied, not pointed to, because current_scope passes a temporary that is gone once
// its report object is built. Elements that are not objects or lack the member are skipped, so
// positions in the result need not match those in `values`.
json::Array first_scope_values(const json::Value& values) {
  json::Array out;
  if (!values.is_array()) return out;
  for (const json::Value& value : values.as_array()) {
    if (const json::Value* scope = value.is_object() ? value.find("scope") : nullptr) out.push_back(*scope);
  }
  return out;
}

// Nothing is escaped: name "k" with value "a=b" becomes "k=a=b", so a name that itself holds "="
// could not be told apart from its value.
std::vector<std::string> collect_map_name_value_strings(const std::map<std::string, std::string, std::less<>>& map) {
  std::vector<std::string> out;
  out.reserve(map.size());
  for (const auto& [name, value] : map) out.push_back(name + "=" + value);
  return out;
}

json::Array case_refs_to_json(std::span<const store::StoredRecord> records) {
  json::Array out;
  for (const store::StoredRecord& r : records) {
    out.push_back(json::make_object({{"caseRef", json::Value(r.id)}, {"case", r.data}}));
  }
  return out;
}

json::Array id_assets_to_json(std::span<const store::StoredRecord> records) {
  json::Array out;
  for (const store::StoredRecord& r : records) {
    json::Array assets;
    for (const AssetRef& ref : r.assets) assets.push_back(json::write(json::asset_ref_record(), ref));
    out.push_back(json::make_object({{"id", json::Value(r.id)}, {"assets", json::Value(std::move(assets))}}));
  }
  return out;
}

// The three sort keys bring equal entries together, which std::unique needs because it compares
// neighbours.
void sort_and_dedup_asset_refs(std::vector<AssetRef>& refs) {
  std::stable_sort(refs.begin(), refs.end(), [](const AssetRef& a, const AssetRef& b) {
    if (a.sha256 != b.sha256) return a.sha256 < b.sha256;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.path < b.path;  // an absent path sorts first
  });
  // Equality covers more than the sort keys: two entries that differ only in `bytes` both stay.
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

std::string_view execution_error_status(std::string_view code) {
  // The two prefixes cover whole families of codes, while the table needs an exact match.
  // "REPLAY_X" and "SHORT_READ" give insufficient evidence; "SHORT_READ_X" gives "fail", as does a
  // new code until it is added to the table.
  const bool insufficient = code.starts_with("REPLAY_") || code.starts_with("SCRIPT_REPLAY_") ||
                            std::find(insufficient_codes.begin(), insufficient_codes.end(), code) !=
                                insufficient_codes.end();
  return insufficient ? "insufficient-evidence" : "fail";
}

std::string json_value_text(const json::Value& value) { return json::to_compact_string(value); }

}  // namespace kelbrin::regressions
