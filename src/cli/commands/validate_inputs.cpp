/*
 * Proves that what a document refers to is present and unchanged. File references are collected
 * from the JSON, resolved against the folder of the document that holds them, hashed and compared;
 * referenced JSON documents are validated and walked in turn. Recordings that name a recipe also
 * have their dependencies resolved in the selected store, and retained assets are checked there.
 * Each stage stops at its first error, and what passes is gathered into one list for the answer.
 * The caller validates the root document itself before coming here.
 */
#include "cli/commands/validate_inputs.h"
#include "core/utf8_path.h"

#include <set>
#include <utility>

#include "analysis/analysis_input_loader.h"
#include "analysis/input_file_system.h"
#include "cli/cli_files.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/validate.h"
#include "core/sha256.h"
#include "json/identity_records.h"
#include "json/reader.h"
#include "platform/files.h"
#include "platform/path.h"
#include "recipes/reader_script_replay.h"
#include "store/encoded_assets.h"
#include "store/home.h"
#include "store/operation_inputs.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_files.h"

namespace kelbrin::cli {
namespace {

// Members with these names are not descended into at any depth, so references below them are not
// treated as files. Retained assets under "assets" or "reference" are picked up by `listed_assets`
// instead, for the schemas it knows.
constexpr std::string_view skipped_members[] = {"assets", "legacy", "metadata", "provenance", "reference"};
constexpr std::string_view recording_schemas[] = {"kelbrin.script-recording.v2", "kelbrin.run-recording.v2"};
constexpr std::string_view analysis_input_schema = "kelbrin.analysis-input.v2";
constexpr std::string_view encoded_asset_schema = "kelbrin.encoded-asset.v2";
constexpr std::string_view bundle_schema = "kelbrin.bundle.v2";
constexpr std::string_view binary_asset_schema = "kelbrin.binary-asset.v2";
constexpr std::string_view assets_member_schemas[] = {
    "kelbrin.recipe.v2",          "kelbrin.record.v2",
    "kelbrin.operation.v2",       "kelbrin.recipe-manifest.v2",
    "kelbrin.recipe-regression-case.v2", "kelbrin.recipe-regression-report.v2",
    "kelbrin.recipe-regression-reader.v2"};
constexpr std::string_view selected_home = "selected home";

template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&set)[N]) {
  for (std::string_view item : set) {
    if (item == text) return true;
  }
  return false;
}

// Null covers three cases alike: not an object, no such member, or a member that is not a string.
const std::string* string_member(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

// A non-negative integer, or a text of decimal digits after at most one "+".
std::optional<std::uint64_t> reference_length(const json::Value* value) {
  // Nothing is returned for an absent or unreadable length, and the later comparison then rests on
  // the digest alone.
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    std::string_view text = value->as_string();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t result = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit
      // of 5 gives exactly UINT64_MAX and is accepted; a 6 lowers the bound to 1844674407370955160
      // and is refused.
      if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
      result = result * 10 + digit;
    }
    return result;
  }
  if (value->is_u64()) return value->as_u64();
  return std::nullopt;
}

// Walks depth first and adds a reference for each object that has both a path and a "sha256"
// string. The walk goes on into that object's own members, so nested references are found too.
void collect(const json::Value& value, bool recording, std::vector<FileReference>& out) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) collect(element, recording, out);
    return;
  }
  if (!value.is_object()) return;
  const std::string* path = nullptr;
  // The presence of "file" decides, not its type: if it is there but is not a string, "path" is
  // not tried, even in a recording. Outside recordings a "path" beside a "sha256" is not taken as
  // a file reference.
  if (value.find("file") != nullptr) {
    path = string_member(value, "file");
  } else if (recording) {
    path = string_member(value, "path");
  }
  if (const std::string* sha256 = string_member(value, "sha256"); path != nullptr && sha256 != nullptr) {
    out.push_back(FileReference{*path, *sha256, reference_length(value.find("bytes"))});
  }
  for (const auto& [key, member] : value.as_object()) {
    if (!one_of(key, skipped_members)) collect(member, recording, out);
  }
}

// `relative` joined onto `folder`, "." dropped and ".." taking away the
// name before it, never above the root.
std::string resolve_reference(const std::string& folder, std::string_view reference) {
  // An absolute reference is returned as written, without being normalised.
  if (platform::is_absolute_path(reference)) return std::string(reference);
  std::string joined = platform::join_path(folder, reference);
  // The work is done on the text of the path alone, without asking the file system. From folder
  // "/data/set", "../x.json" gives "/data/x.json", and "../../../x.json" stops at the root as
  // "/x.json".
  std::filesystem::path normal = utf8_path(joined).lexically_normal();
  std::filesystem::path rebuilt = normal.root_path();
  for (const std::filesystem::path& part : normal.relative_path()) {
    if (part == u8"..") {
      if (rebuilt.has_relative_path()) rebuilt = rebuilt.parent_path();
    } else if (part != u8"." && !part.empty()) {
      rebuilt /= part;
    }
  }
  return path_utf8(rebuilt);
}

// The error's message is the path that failed; `owner` is the document that refers to it, which
// tells the user where to look when the reference sits deep in a chain.
Error unavailable(const std::string& path, const Error& cause, const std::string& owner) {
  json::Object details;
  details.set("cause", error_to_json(cause));
  details.set("owner", owner);
  return error_with_details(new_error(error_code::asset_input_unavailable, path), json::Value(std::move(details)));
}

// The match is case-sensitive and needs a name before the dot: "a.json" passes, "a.JSON" and
// ".json" do not. Files that do not pass are hashed but never parsed for further references.
bool is_json_name(std::string_view path) {
  std::string_view name = platform::path_file_name(path);
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

// The file's digest, and for a JSON file the bytes that were hashed, so
// the document parsed is exactly the one proven.
struct ReadReference {
  store::FileDigest digest;
  std::optional<std::string> bytes;
};

// A file without a JSON name is only hashed, and `bytes` stays empty, which tells the caller there
// is nothing to parse. Every failure is wrapped so that it carries the path and the owner.
Result<ReadReference> read_reference(const std::string& path, const std::string& owner) {
  ReadReference read;
  if (!is_json_name(path)) {
    Result<store::FileDigest> digest = store::hash_regular_file(path);
    if (!digest) return fail(unavailable(path, digest.error(), owner));
    read.digest = std::move(*digest);
    return read;
  }
  // The same refusals as hashing (links, folders, missing files) before
  // the one read.
  Result<void> contained = store::contained_path(path);
  if (!contained) return fail(unavailable(path, contained.error(), owner));
  Result<std::optional<platform::FileAttributes>> attributes =
      platform::file_attributes(path, platform::LinkMode::no_follow);
  if (!attributes || !*attributes || (*attributes)->kind != platform::FileKind::regular) {
    // Hashing is called here for the error it gives, so a JSON file is refused in the same terms
    // as any other file.
    Result<store::FileDigest> refused = store::hash_regular_file(path);
    if (!refused) return fail(unavailable(path, refused.error(), owner));
  }
  Result<std::string> bytes = read_input_bytes(path);
  if (!bytes) return fail(unavailable(path, bytes.error(), owner));
  // Digest and length both come from the bytes in memory, not from a second read that could see
  // different content.
  read.digest = store::FileDigest{sha256_hex(*bytes), bytes->size()};
  read.bytes = std::move(*bytes);
  return read;
}

Error mismatch(const std::string& path, const FileReference& reference, const store::FileDigest& found) {
  json::Object details;
  details.set("expected", reference.sha256);
  details.set("actual", found.sha256);
  // Null here means that the reference stated no usable length.
  details.set("expectedBytes", reference.bytes ? json::Value(*reference.bytes) : json::Value());
  details.set("actualBytes", found.bytes);
  return error_with_details(new_error(error_code::asset_hash_mismatch, path), json::Value(std::move(details)));
}

// The home must already be a directory, with links followed, before the store is opened; otherwise
// the error names the home path.
Result<store::Store> open_selected_store(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::HomeResolution resolution, store::resolve_home(home_request_from(invocation.options)));
  Result<std::optional<platform::FileAttributes>> attributes =
      platform::file_attributes(resolution.home, platform::LinkMode::follow);
  if (!attributes || !*attributes || (*attributes)->kind != platform::FileKind::directory) {
    return fail(error_code::asset_home_unavailable, resolution.home);
  }
  return store::open_store(resolution.home);
}

// Brings the different places where documents keep retained assets into one array form. Nothing is
// returned when the schema has no such place or the member is absent; the value is a copy and its
// shape is not yet checked.
std::optional<json::Value> listed_assets(const json::Value& document) {
  const std::string* schema = string_member(document, "schema");
  if (schema == nullptr) return std::nullopt;
  auto member = [](const json::Value* value) -> std::optional<json::Value> {
    return value ? std::optional<json::Value>(*value) : std::nullopt;
  };
  if (one_of(*schema, assets_member_schemas)) return member(document.find("assets"));
  if (*schema == bundle_schema) {
    const json::Value* manifest = document.find("manifest");
    return manifest && manifest->is_object() ? member(manifest->find("assets")) : std::nullopt;
  }
  if (*schema == binary_asset_schema) {
    const json::Value* reference = document.find("reference");
    if (reference == nullptr) return std::nullopt;
    // A binary asset holds a single reference, so it is wrapped in an array of one.
    json::Array one;
    one.push_back(*reference);
    return json::Value(std::move(one));
  }
  if (*schema == encoded_asset_schema) {
    // An encoded asset has no reference object of its own, so one is built from its stored digest
    // and length. A missing field becomes null and is left for the list reader to judge.
    json::Object ref;
    ref.set("sha256", document.find("storedSha256") ? *document.find("storedSha256") : json::Value());
    ref.set("bytes", document.find("storedBytes") ? *document.find("storedBytes") : json::Value());
    ref.set("kind", "compressed-payload");
    ref.set("dependencies", json::Value::array());
    json::Array one;
    one.emplace_back(std::move(ref));
    return json::Value(std::move(one));
  }
  return std::nullopt;
}

}  // namespace

// `recording` widens the search to "path" members and applies to the whole tree, so it must be set
// from the schema of the document being searched.
std::vector<FileReference> collect_file_references(const json::Value& value, bool recording) {
  std::vector<FileReference> out;
  collect(value, recording, out);
  return out;
}

// Does nothing for a document whose context has no "recipeId" string, so it can be called on every
// document. Once a recipe is named its revision is required, and that is checked before the store
// is opened.
Result<void> resolve_recording_inputs(const CommandInvocation& invocation, const json::Value& document) {
  const json::Value* context = document.is_object() ? document.find("context") : nullptr;
  if (context == nullptr || !context->is_object()) return {};
  const std::string* recipe = string_member(*context, "recipeId");
  if (recipe == nullptr) return {};
  const std::string* revision = string_member(*context, "recipeRevision");
  if (revision == nullptr) {
    return fail(error_code::recipe_revision_required, std::string(validate_inputs_message::revision_required));
  }
  KELBRIN_TRY(store::Store store, open_selected_store(invocation));
  KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, *recipe, *revision));
  // Resolved in a copy: the check is whether every dependency resolves.
  const json::Value* script = context->find("script");
  json::Value recording = script != nullptr ? *script : json::Value();
  // The manifest's assets are the ones the recording may draw on; the resolved copy is dropped and
  // only success or the error is passed on.
  return recipes::resolve_recording_dependencies(recording, store, manifest.assets, package_root_text());
}

Result<std::vector<json::Value>> validate_input_closure(const CommandInvocation& invocation,
                                                        std::string_view input, const json::Value& root) {
  // Documents are tracked by canonical path, so two spellings of one file count as one document.
  KELBRIN_TRY(std::string canonical, platform::canonical_path(input));
  std::vector<std::pair<std::string, json::Value>> pending;
  pending.emplace_back(std::move(canonical), root);
  std::set<std::string> walked;
  std::uint64_t count = 0;
  std::vector<json::Value> checked;
  // An explicit stack replaces recursion: the document found last is walked next.
  while (!pending.empty()) {
    auto [owner, document] = std::move(pending.back());
    pending.pop_back();
    // Ends cycles: if A refers to B and B back to A, the second A is dropped here. Repeats are
    // dropped before the limit is tested, so they do not use it up.
    if (!walked.insert(owner).second) continue;
    // Exactly `max_closure_documents` distinct documents, the root included, can be walked; the
    // next one fails.
    if (count == max_closure_documents) {
      return fail(error_code::asset_closure_limit, std::string(validate_inputs_message::closure_limit));
    }
    ++count;
    const std::string* schema = string_member(document, "schema");
    bool recording = schema != nullptr && one_of(*schema, recording_schemas);
    // References are relative to the document that holds them, not to the root input or the
    // working directory.
    std::string folder = platform::parent_path(owner).value_or(owner);
    for (const FileReference& reference : collect_file_references(document, recording)) {
      std::string path = resolve_reference(folder, reference.path);
      KELBRIN_TRY(ReadReference read, read_reference(path, owner));
      // The digest must match exactly, as text; the length is compared only when the reference
      // gives one.
      if (read.digest.sha256 != reference.sha256 || (reference.bytes && *reference.bytes != read.digest.bytes)) {
        return fail(mismatch(path, reference, read.digest));
      }
      // Recorded once per reference, so a file referred to twice is listed twice.
      json::Object element;
      element.set("bytes", read.digest.bytes);
      element.set("path", path);
      element.set("sha256", read.digest.sha256);
      checked.emplace_back(std::move(element));
      if (!read.bytes) continue;
      KELBRIN_TRY(json::Value referenced, parse_json_input(*read.bytes));
      // JSON that is not an object with a "schema" counts as plain data: its hash is proven, but
      // references inside it are not followed.
      if (!referenced.is_object() || referenced.find("schema") == nullptr) continue;
      // Validation comes before the document is queued, so the loop walks only documents that
      // passed their own semantic check.
      KELBRIN_CHECK(validate_document_semantics(referenced));
      KELBRIN_CHECK(resolve_recording_inputs(invocation, referenced));
      KELBRIN_TRY(std::string next, platform::canonical_path(path));
      pending.emplace_back(std::move(next), std::move(referenced));
    }
  }
  return checked;
}

Result<void> check_retained_asset_references(const CommandInvocation& invocation, const json::Value& document,
                                             std::vector<json::Value>& checked) {
  std::optional<json::Value> listed = listed_assets(document);
  // Returns before the home is resolved, so a document that lists no assets can be checked without
  // a usable home.
  if (!listed || !listed->is_array() || listed->as_array().empty()) return {};
  KELBRIN_TRY(store::HomeResolution resolution, store::resolve_home(home_request_from(invocation.options)));
  Result<std::optional<platform::FileAttributes>> attributes =
      platform::file_attributes(resolution.home, platform::LinkMode::follow);
  if (!attributes || !*attributes || (*attributes)->kind != platform::FileKind::directory) {
    return fail(error_code::asset_home_unavailable, resolution.home);
  }
  json::ReadResult<std::vector<AssetRef>> refs = json::cli_asset_ref_list_from_value(*listed);
  if (!refs) return fail(json::error_from_json(refs.error()));
  KELBRIN_TRY(store::Store store, store::open_store(resolution.home));
  // The whole closure is checked before an encoded asset is verified against its document.
  KELBRIN_CHECK(store::check_asset_closure_locked(store, *refs));
  const std::string* schema = string_member(document, "schema");
  if (schema != nullptr && *schema == encoded_asset_schema) {
    KELBRIN_CHECK(store::verify_encoded_asset(store, document, encoded_check_limit_bytes));
  }
  // Only the assets the document lists are reported; their location is a fixed label, where file
  // entries carry a path.
  for (const AssetRef& ref : *refs) {
    json::Object element;
    element.set("bytes", ref.bytes);
    element.set("kind", ref.kind);
    element.set("location", std::string(selected_home));
    element.set("sha256", ref.sha256);
    checked.emplace_back(std::move(element));
  }
  return {};
}

Result<std::vector<json::Value>> check_document_inputs(const CommandInvocation& invocation,
                                                       std::string_view input, const json::Value& document) {
  // The closure resolves recordings only for the documents it reaches by reference, so the root
  // needs its own call.
  KELBRIN_CHECK(resolve_recording_inputs(invocation, document));
  KELBRIN_TRY(std::vector<json::Value> checked, validate_input_closure(invocation, input, document));
  const std::string* schema = string_member(document, "schema");
  if (schema != nullptr && *schema == analysis_input_schema) {
    analysis::PlatformInputFiles files;
    // Loads the manifest from `input` again, so that must be a path that can be read repeatedly.
    // The loaded result is dropped; only a failure matters.
    KELBRIN_CHECK(analysis::load_analysis_input(files, {utf8_path(std::string(input))}));
  }
  // Runs last and appends to the same list, so asset entries follow the file entries.
  KELBRIN_CHECK(check_retained_asset_references(invocation, document, checked));
  return checked;
}

}  // namespace kelbrin::cli
