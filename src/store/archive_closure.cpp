/*
 * Gathers the files a recipe archive rests on and checks that the modules and scripts a recipe
 * names are archived. The gathering is a walk with a stack of pending files and a set of visited
 * path keys. A popped file must lie below the source's folder, is parsed when it is JSON, and has
 * the files it declares pushed in turn. The module and script checks are independent of that walk:
 * they collect the names a recipe needs, compare them with what was archived and fail at the first
 * one absent.
 */
#include "store/archive_closure.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <set>

#include "core/sha256.h"
#include "core/text.h"
#include "json/reader.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "runtime/profile/module_discovery.h"
#include "schema/document_validation.h"
#include "store/json_members_internal.h"
#include "store/module_references.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view source_needs_parent = "source needs parent";
constexpr std::string_view closure_limit = "explicit file closure exceeds 4096 files";
constexpr std::string_view leaves_source = "file closure leaves source directory";
constexpr std::string_view outside_root = "declared evidence file resolves outside source root";
constexpr std::string_view reader_module = "reader depends on unarchived module ";
constexpr std::string_view script_path = "declared script dependency needs a path";
constexpr std::string_view script_missing = "script entry or declared dependency is not archived";
}  // namespace msg

static_assert(archive_closure_file_limit == 4096, "the limit's message names 4096");

/// A path as its root and components, compared component by component.
struct PathKey {
  // Compared as well as the components, so equal component lists under different roots stay
  // different paths.
  std::string root;
  std::vector<std::string> components;
  // The ordering serves the visited set, and the equality that comes with it detects a file that
  // declares itself.
  auto operator<=>(const PathKey&) const = default;
};

// Folds no letter case and resolves no links itself; callers pass a canonical path where the file
// exists.
PathKey key_of(std::string_view path) {
  platform::PathParts parts = platform::split_path(path);
  return {std::move(parts.root), std::move(parts.components)};
}

/// The components of `path` after `root`, or none when it is not below it.
std::optional<std::string> relative_below(const PathKey& root, const PathKey& path) {
  // The size test comes first because std::equal reads as many components from the path as the
  // root has. It also refuses the root itself. With root a/b, the path a/b/c/d gives "c/d", while
  // a/bc/d is refused although its text starts with a/b.
  if (path.root != root.root || path.components.size() <= root.components.size() ||
      !std::equal(root.components.begin(), root.components.end(), path.components.begin())) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = root.components.size(); i < path.components.size(); ++i) {
    if (!out.empty()) out += '/';
    // A backslash inside a component becomes a slash too, so the result uses one separator
    // throughout.
    for (char c : path.components[i]) out += c == '\\' ? '/' : c;
  }
  return out;
}

// Kinds whose document must pass the current schema in current mode. Followed files get the kind
// "file-closure", so only the source of a walk can match.
bool is_typed_kind(std::string_view kind) {
  return kind == "disk-manifest" || kind == "encoded-asset" || kind == "analysis-input" ||
         kind == "runtime-manifest";
}

/// Bytes read first to tell a JSON document from other content (a PE, an
/// image) before the whole file is read.
constexpr std::uint64_t document_sniff_bytes = 4096;

/// False when `prefix` cannot begin a JSON text: its first byte after JSON
/// white space opens no value.
bool may_begin_json(std::string_view prefix) {
  const std::size_t start = prefix.find_first_not_of(" \t\n\r");
  // An empty or all-blank prefix proves nothing, since a value may start beyond it; the parser
  // decides then.
  if (start == std::string_view::npos) return true;
  // Only the first byte is judged: the 'M' that starts a PE file is refused, while plain text
  // starting with 't' passes here and fails later in the parser.
  const char c = prefix[start];
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
         c == 'n';
}

/// The parsed document of a file, or none for a leaf (missing, too long,
/// not JSON).
Result<std::optional<json::Value>> declaring_document(const std::string& path) {
  KELBRIN_TRY(auto present, platform::file_attributes(path, platform::LinkMode::follow));
  if (!present) return std::optional<json::Value>();
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) return fail(missing_file_error(path));
  // A file of exactly the limit is still read; a longer one becomes a leaf without being opened.
  if (attributes->size > closure_document_limit_bytes) return std::optional<json::Value>();
  {
    // The inner block ends this handle's life before the whole file is read by path.
    KELBRIN_TRY(platform::File file, platform::File::open_read(path));
    KELBRIN_TRY(std::string prefix, platform::read_file_prefix(file, document_sniff_bytes));
    if (!may_begin_json(prefix)) return std::optional<json::Value>();
  }
  KELBRIN_TRY(std::string bytes, platform::read_whole_file(path, closure_document_limit_bytes));
  auto parsed = json::parse_json(bytes);
  // Text that merely starts like JSON is a leaf, not an error. Failures to open or read the file
  // still reach the caller.
  if (!parsed) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(*parsed));
}

struct ClosureItem {
  std::string path;
  std::string kind;
  // Empty for the source, whose hash nobody declared; otherwise the hash in the declaration that
  // pushed this item.
  std::optional<std::string> expected;
};

}  // namespace

Result<std::vector<AssetInput>> build_archive_closure(std::string_view source, std::string_view kind,
                                                      ClosureMode mode) {
  KELBRIN_CHECK(contained_path(source));
  KELBRIN_TRY(std::string canonical, platform::canonical_path(source));
  // The root is taken from the canonical source because existing candidates are made canonical
  // too, and the two can be compared only when spelled alike.
  std::optional<std::string> root_text = platform::parent_path(canonical);
  if (!root_text) return fail(error_code::path_invalid, std::string(msg::source_needs_parent));
  const PathKey root = key_of(*root_text);

  std::vector<ClosureItem> stack{{canonical, std::string(kind), std::nullopt}};
  std::set<PathKey> visited;
  std::vector<AssetInput> result;
  while (!stack.empty()) {
    ClosureItem item = std::move(stack.back());
    stack.pop_back();
    PathKey item_key = key_of(item.path);
    // Paths are marked when popped, not when pushed, so one may wait on the stack several times.
    // The first pop makes its entry and later ones are dropped, which also ends cycles of files
    // that declare each other.
    if (!visited.insert(item_key).second) continue;
    // Tested after the insertion: the 4096th distinct path passes and the 4097th fails.
    if (visited.size() > archive_closure_file_limit) {
      return fail(error_code::asset_closure_limit, std::string(msg::closure_limit));
    }
    KELBRIN_CHECK(contained_path(item.path));
    std::optional<std::string> relative = relative_below(root, item_key);
    if (!relative)
      return fail(platform::error_at_path(new_error(error_code::asset_path_escape, std::string(msg::leaves_source)),
                                          item.path));
    KELBRIN_TRY(std::string checked_relative, closure_relative_path(*relative));

    // Built before the content is looked at, so a missing file or a leaf still gets an entry, with
    // no dependencies.
    AssetInput input{utf8_path(item.path), item.kind, checked_relative, item.expected, {}};
    KELBRIN_TRY(std::optional<json::Value> document, declaring_document(item.path));
    if (document) {
      if (mode == ClosureMode::current && is_typed_kind(item.kind)) {
        KELBRIN_CHECK(schema::validate_current_asset(*document));
      }
      std::vector<FileHashDeclaration> declarations = collect_file_hashes_in_value(*document);
      const std::string* schema = string_member_text(*document, "schema");
      // A v2 descriptor names its payload in both modes, a v1 descriptor only in historical mode.
      const bool names_payload =
          schema != nullptr && (*schema == "kelbrin.encoded-asset.v2" ||
                                (mode == ClosureMode::historical && *schema == "kelbrin.encoded-asset.v1"));
      if (const std::string* stored = string_member_text(*document, "storedSha256"); names_payload && stored != nullptr) {
        // The payload is treated as a declared file named by its own digest in the descriptor's
        // folder, so the checks below cover it as well.
        declarations.push_back({*stored, *stored});
      }
      // Relative declarations count from the declaring file's folder, not the source's: sub/a.json
      // declaring b.bin means sub/b.bin.
      const std::string folder = platform::parent_path(item.path).value_or(std::string());
      for (const FileHashDeclaration& declared : declarations) {
        if (!is_sha256_hex(declared.sha256)) return fail(error_code::asset_id_invalid, std::string(message::asset_id));
        std::string candidate;
        if (platform::is_absolute_path(declared.file)) {
          // An absolute path is accepted as written here but must still pass the root test below.
          candidate = declared.file;
        } else {
          KELBRIN_TRY(std::string clean, closure_relative_path(declared.file));
          candidate = platform::join_path(folder, clean);
        }
        KELBRIN_TRY(auto exists, platform::file_attributes(candidate, platform::LinkMode::follow));
        // Only an existing file is made canonical. A missing one keeps its joined path and is
        // still pushed, so that the walk records it.
        if (exists) {
          KELBRIN_TRY(candidate, platform::canonical_path(candidate));
        }
        KELBRIN_CHECK(contained_path(candidate));
        PathKey candidate_key = key_of(candidate);
        // Must follow the canonical step, so that an existing file is judged by where it really
        // lies and not by the declared text.
        if (!relative_below(root, candidate_key)) {
          json::Object details;
          details.set("file", json::Value(declared.file));
          details.set("path", json::Value(to_valid_utf8(candidate)));
          return fail(error_with_details(new_error(error_code::asset_path_escape, std::string(msg::outside_root)),
                                         json::Value(std::move(details))));
        }
        // A file that declares itself would otherwise list its own declared hash as a dependency.
        if (candidate_key == item_key) continue;
        input.dependencies.push_back(declared.sha256);
        stack.push_back({std::move(candidate), "file-closure", declared.sha256});
      }
    }
    // std::unique removes only neighbouring equals, hence the sort first. Two declared paths with
    // one hash leave one dependency but keep two entries.
    std::stable_sort(input.dependencies.begin(), input.dependencies.end());
    input.dependencies.erase(std::unique(input.dependencies.begin(), input.dependencies.end()),
                             input.dependencies.end());
    result.push_back(std::move(input));
  }
  // Each entry was given a path above, so the dereference holds. The order is by character, not by
  // folder: "a-b" comes before "a/b".
  std::stable_sort(result.begin(), result.end(),
                   [](const AssetInput& a, const AssetInput& b) { return *a.path < *b.path; });
  return result;
}

std::string executable_module_name(const SaveRequest& request) {
  if (request.executable) {
    // A file name that is itself a digest says nothing about the module, so the recipe is searched
    // instead.
    std::string name = path_utf8(request.executable->filename());
    if (!name.empty() && is_valid_utf8(name) && !is_sha256_hex(name)) return name;
  }
  // Wrapped into one array so that a single search covers all methods.
  json::Value methods{json::Array(request.recipe.methods.begin(), request.recipe.methods.end())};
  if (auto found = find_module_name_by_sha256(methods, request.build.executableSha256)) return *found;
  const json::Value& reader = request.recipe.reader;
  if (const json::Value* profile = reader.find("profile"); profile != nullptr && profile->is_object()) {
    if (const json::Value* module = profile->find("module")) {
      // The profile may give its module as a plain string or as an object with a name.
      if (module->is_string()) return module->as_string();
      if (const std::string* name = string_member_text(*module, "name")) return *name;
    }
  }
  return "executable";
}

Result<void> check_reader_module_inputs(const RecipeDocument& recipe, std::span<const ModuleIdentity> modules) {
  std::set<std::string> archived;
  // Lower-cased once here; the reader's names are lower-cased the same way before the lookup, so
  // "Foo.dll" matches "foo.dll".
  for (const ModuleIdentity& module : modules) archived.insert(ascii_lowered(module.name));
  for (const json::Value& method : recipe.methods) KELBRIN_CHECK(check_modules_archived_in_value(method, archived));

  std::vector<std::string> needed;
  const json::Value& reader = recipe.reader;
  const std::string* kind = string_member_text(reader, "kind");
  if (kind != nullptr && *kind == "profile") {
    const json::Value* profile = reader.find("profile");
    // A profile reader without a profile hands discovery a default value, leaving the verdict to
    // it.
    KELBRIN_TRY(needed, runtime::profile::discover_profile_modules(profile != nullptr ? *profile : json::Value()));
  } else if (const json::Value* listed = reader.find("modules"); listed != nullptr && listed->is_array()) {
    for (const json::Value& name : listed->as_array()) {
      if (name.is_string()) needed.push_back(name.as_string());
    }
  }
  for (const std::string& name : needed) {
    // Checked before the lookup, so a malformed name is reported as such and not as a missing
    // module.
    KELBRIN_CHECK(check_module_basename(name));
    if (!archived.contains(ascii_lowered(name))) {
      return fail(error_code::module_input_missing, std::string(msg::reader_module) + name);
    }
  }
  return {};
}

Result<void> check_script_closure(const RecipeDocument& recipe, std::span<const AssetRef> assets) {
  const json::Value& reader = recipe.reader;
  const std::string* kind = string_member_text(reader, "kind");
  // Other readers have no script files to check, so they pass at once.
  if (kind == nullptr || *kind != "script") return {};
  std::vector<std::string> needed;
  if (const std::string* entry = string_member_text(reader, "entry")) needed.push_back(*entry);
  // A list that is absent or not an array is skipped, but an element without a path inside a list
  // is an error.
  for (std::string_view key : {"dependencies", "imports", "fileClosure", "files"}) {
    const json::Value* list = reader.find(key);
    if (list == nullptr || !list->is_array()) continue;
    for (const json::Value& element : list->as_array()) {
      const std::string* path = element.is_string() ? &element.as_string() : string_member_text(element, "path");
      if (path == nullptr) return fail(error_code::script_closure_invalid, std::string(msg::script_path));
      needed.push_back(*path);
    }
  }
  for (const std::string& path : needed) {
    // Only the verdict is used; the comparison below takes the path as the recipe wrote it, so
    // letter case must match exactly.
    KELBRIN_CHECK(closure_relative_path(path));
    bool archived = std::any_of(assets.begin(), assets.end(),
                                [&](const AssetRef& ref) { return ref.path && *ref.path == path; });
    if (!archived) {
      json::Object details;
      details.set("path", json::Value(path));
      return fail(error_with_details(new_error(error_code::script_file_missing, std::string(msg::script_missing)),
                                     json::Value(std::move(details))));
    }
  }
  return {};
}

}  // namespace kelbrin::store
