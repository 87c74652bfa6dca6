// The archive closure of one declared file: the file and every file its
// JSON content declares by `file` and `sha256`, transitively, all inside
// the folder of the declared file.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "core/sha256.h"
#include "json/reader.h"
#include "platform/files.h"
#include "platform/path.h"
#include "recipes/record_save_inputs.h"
#include "schema/document_validation.h"
#include "store/store_errors.h"

namespace kelbrin::recipes {
namespace {

struct Declared {
  std::string file;
  std::string sha256;
};

void collect_declared(const json::Value& value, std::vector<Declared>& out) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) collect_declared(element, out);
  } else if (value.is_object()) {
    const json::Value* file = value.find("file");
    const json::Value* sha = value.find("sha256");
    if (file != nullptr && sha != nullptr && file->is_string() && sha->is_string()) {
      out.push_back({file->as_string(), sha->as_string()});
    }
    for (const json::Member& member : value.as_object()) collect_declared(member.value, out);
  }
}

bool is_typed_root_role(std::string_view role) {
  return role == "disk-manifest" || role == "encoded-asset" || role == "analysis-input" ||
         role == "runtime-manifest";
}

// `path` below `root` as a "/" path, or none when it leaves the root.
std::optional<std::string> relative_to_root(const std::string& root, const std::string& path) {
  platform::PathParts r = platform::split_path(root);
  platform::PathParts p = platform::split_path(path);
  if (r.root != p.root || p.components.size() <= r.components.size() ||
      !std::equal(r.components.begin(), r.components.end(), p.components.begin())) {
    return std::nullopt;
  }
  std::string relative;
  for (std::size_t i = r.components.size(); i < p.components.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += p.components[i];
  }
  return relative;
}

// The declared files of one closure file, or none when it is not JSON or
// too large to search.
Result<std::vector<Declared>> declared_files(const std::string& path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes || attributes->size > archive_closure_scan_max_bytes) return std::vector<Declared>{};
  KELBRIN_TRY(std::string bytes, platform::read_whole_file(path, archive_closure_scan_max_bytes));
  auto parsed = json::parse_json_bytes(bytes);
  std::vector<Declared> declared;
  if (parsed) collect_declared(*parsed, declared);
  return declared;
}

}  // namespace

Result<std::vector<AssetInput>> build_archive_closure(const std::filesystem::path& source, std::string_view role,
                                                      bool legacy) {
  KELBRIN_TRY(std::string canonical, platform::canonical_path(source.string()));
  std::string root = platform::parent_path(canonical).value_or(canonical);
  if (!legacy && is_typed_root_role(role)) {
    KELBRIN_TRY(std::string bytes, platform::read_whole_file(canonical, archive_closure_scan_max_bytes));
    KELBRIN_TRY(json::Value document, json::parse_json(bytes));
    KELBRIN_CHECK(schema::validate_current_asset(document));
  }
  std::vector<AssetInput> inputs;
  std::map<std::string, std::size_t> seen;  // canonical path -> index in inputs
  std::deque<std::size_t> pending;
  auto add = [&](std::string path, std::string kind, std::optional<std::string> expected) -> Result<void> {
    if (seen.contains(path)) return {};
    auto relative = relative_to_root(root, path);
    if (!relative) {
      return fail(store::error_code::asset_path_escape, "file closure leaves source directory");
    }
    if (inputs.size() == archive_closure_max_files) {
      return fail(error_code::asset_closure_limit, std::string(record_save_message::closure_limit));
    }
    seen.emplace(path, inputs.size());
    pending.push_back(inputs.size());
    inputs.push_back(AssetInput{path, std::move(kind), std::move(*relative), std::move(expected), {}});
    return {};
  };
  KELBRIN_CHECK(add(canonical, std::string(role), std::nullopt));
  while (!pending.empty()) {
    std::size_t index = pending.front();
    pending.pop_front();
    std::string path = inputs[index].source.string();
    KELBRIN_TRY(std::vector<Declared> declared, declared_files(path));
    std::set<std::string> dependencies;
    std::string folder = platform::parent_path(path).value_or(root);
    for (const Declared& entry : declared) {
      if (!is_sha256_hex(entry.sha256)) {
        return fail(store::error_code::asset_id_invalid, std::string(store::message::asset_id));
      }
      std::string joined = platform::join_path(folder, entry.file);
      auto named = platform::canonical_path(joined);
      std::string resolved = named ? *named : std::filesystem::path(joined).lexically_normal().string();
      if (!relative_to_root(root, resolved)) {
        return fail(store::error_code::asset_path_escape, std::string(record_save_message::declared_outside_root));
      }
      if (resolved == path) continue;  // a file declaring itself
      dependencies.insert(entry.sha256);
      KELBRIN_CHECK(add(resolved, "file-closure", entry.sha256));
    }
    inputs[index].dependencies.assign(dependencies.begin(), dependencies.end());
  }
  return inputs;
}

}  // namespace kelbrin::recipes
