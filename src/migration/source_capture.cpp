#include "migration/source_capture.h"

#include <algorithm>
#include <utility>

#include "core/sha256.h"
#include "migration/migration_errors.h"
#include "migration/source_closure.h"
#include "platform/files.h"
#include "platform/path.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/store_files.h"

namespace kelbrin::migration {
namespace {

Result<bool> exists(std::string_view path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  return attributes.has_value();
}


// A fragment or disk file named by a manifest, joined onto the folder of
// the manifest's declared path when relative.
std::string payload_path(std::string_view file, std::string_view declared_manifest) {
  if (platform::is_absolute_path(file)) return std::string(file);
  const std::optional<std::string> folder = platform::parent_path(declared_manifest);
  return folder ? platform::join_path(*folder, file) : std::string(file);
}

Result<std::vector<std::pair<std::string, std::string>>> manifest_files(const json::Value& document) {
  std::vector<std::pair<std::string, std::string>> files;
  const json::Value* source = document.find("source");
  const json::Value* kind = source ? source->find("kind") : nullptr;
  if (kind && kind->is_string() && kind->as_string() == "runtime") {
    const json::Value* sections = document.find("sections");
    if (sections == nullptr || !sections->is_array()) {
      return fail(error_code::source_capture_input_invalid, std::string(message::runtime_requires_sections));
    }
    for (const json::Value& section : sections->as_array()) {
      const json::Value* fragments = section.find("fragments");
      if (fragments == nullptr || !fragments->is_array()) continue;
      for (const json::Value& fragment : fragments->as_array()) {
        KELBRIN_TRY(InputFileIdentity entry, read_closure_entry(fragment));
        files.emplace_back(path_text(entry.file), entry.sha256);
      }
    }
    return files;
  }
  KELBRIN_TRY(InputFileIdentity entry, read_closure_entry(source ? *source : json::Value()));
  files.emplace_back(path_text(entry.file), entry.sha256);
  return files;
}

const InputFileIdentity* first_with_sha(const std::vector<InputFileIdentity>& list, std::string_view sha) {
  for (const InputFileIdentity& e : list) {
    if (e.sha256 == sha) return &e;
  }
  return nullptr;
}

}  // namespace

std::string source_method_key(const json::Value& method) {
  const json::Value* id = method.find("id");
  return sha256_hex(id && id->is_string() ? id->as_string() : std::string("method"));
}

std::string source_input_asset_path(const json::Value& method, std::string_view declared_manifest) {
  return "source-inputs/" + source_method_key(method) + "/" +
         sha256_hex(normalize_path_separators(declared_manifest)) + ".json";
}

Result<std::string> resolve_capture_file(std::string_view declared, const std::optional<std::string>& sha256,
                                         const store::Store& store) {
  KELBRIN_TRY(bool present, exists(declared));
  if (present) {
    KELBRIN_TRY(std::string canonical, platform::canonical_path(declared));
    return canonical;
  }
  if (sha256) {
    KELBRIN_TRY(std::string asset, store::asset_path(store, *sha256));
    KELBRIN_TRY(bool stored, exists(asset));
    if (stored) return asset;
  }
  return std::string(declared);
}

Result<std::vector<AssetInput>> convert_source_capture(const json::Value& method, const store::Store& store,
                                                       analysis::VerifiedDigests* digests) {
  KELBRIN_TRY(std::vector<SourceClosureEntry> closure, resolve_source_input_closure(method));
  KELBRIN_TRY(std::vector<InputFileIdentity> current, collect_closure_entries(method, "currentInputClosure"));
  KELBRIN_TRY(std::vector<InputFileIdentity> declared, collect_closure_entries(method, "inputClosure"));
  const std::string method_key = source_method_key(method);
  const std::string payload_prefix = "source-inputs/" + method_key + "/payloads/";
  std::vector<AssetInput> assets;

  for (const SourceClosureEntry& e : closure) {
    KELBRIN_TRY(std::string manifest, resolve_capture_file(e.file, e.expectedSha256, store));
    AssetInput a;
    a.source = path_from_text(manifest);
    a.kind = "analysis-input";
    a.path = source_input_asset_path(method, e.file);
    a.expectedSha256 = e.expectedSha256;
    KELBRIN_TRY(bool present, exists(manifest));
    if (!present) {
      assets.push_back(std::move(a));
      continue;
    }
    KELBRIN_TRY(store::FileDigest actual, store::hash_file_verified(manifest, digests));
    if (e.expectedSha256 && *e.expectedSha256 != actual.sha256) {
      return fail(error_with_details(
          new_error(error_code::source_input_hash_mismatch, std::string(message::conversion_hash_mismatch)),
          json::make_object({{"file", json::Value(e.file)},
                             {"expectedSha256", json::Value(*e.expectedSha256)},
                             {"actualSha256", json::Value(actual.sha256)}})));
    }
    a.expectedSha256 = actual.sha256;
    KELBRIN_TRY(json::Value document, store::read_bounded_json_file(manifest));
    KELBRIN_CHECK(schema::validate_document(document, "analysis-input"));
    const json::Value* source = document.find("source");
    const json::Value* kind = source ? source->find("kind") : nullptr;
    const bool runtime = kind && kind->is_string() && kind->as_string() == "runtime";
    KELBRIN_TRY(auto files, manifest_files(document));
    for (const auto& [file, sha] : files) {
      KELBRIN_TRY(std::string payload, resolve_capture_file(payload_path(file, e.file), sha, store));
      KELBRIN_TRY(bool payload_present, exists(payload));
      if (!payload_present) {
        const InputFileIdentity* known = first_with_sha(current, sha);
        if (known == nullptr) known = first_with_sha(declared, sha);
        if (known != nullptr) {
          KELBRIN_TRY(payload, resolve_capture_file(path_text(known->file), sha, store));
        }
      }
      AssetInput p;
      p.source = path_from_text(payload);
      p.kind = runtime ? "runtime-bytes" : "module";
      p.path = payload_prefix + sha;
      p.expectedSha256 = sha;
      assets.push_back(std::move(p));
      a.dependencies.push_back(sha);
    }
    std::sort(a.dependencies.begin(), a.dependencies.end());
    a.dependencies.erase(std::unique(a.dependencies.begin(), a.dependencies.end()), a.dependencies.end());
    assets.push_back(std::move(a));
  }

  for (const std::vector<InputFileIdentity>* list : {&current, &declared}) {
    for (const InputFileIdentity& x : *list) {
      const bool retained = std::any_of(assets.begin(), assets.end(),
                                        [&](const AssetInput& a) { return a.expectedSha256 == x.sha256; });
      if (retained) continue;
      KELBRIN_TRY(std::string source, resolve_capture_file(path_text(x.file), x.sha256, store));
      AssetInput o;
      o.source = path_from_text(source);
      o.kind = "legacy-original";
      o.path = "source-originals/" + method_key + "/" + x.sha256;
      o.expectedSha256 = x.sha256;
      assets.push_back(std::move(o));
    }
  }

  std::stable_sort(assets.begin(), assets.end(), [](const AssetInput& a, const AssetInput& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.expectedSha256 < b.expectedSha256;
  });
  assets.erase(std::unique(assets.begin(), assets.end(),
                           [](const AssetInput& a, const AssetInput& b) {
                             return a.path == b.path && a.expectedSha256 == b.expectedSha256;
                           }),
               assets.end());
  return assets;
}

}  // namespace kelbrin::migration
