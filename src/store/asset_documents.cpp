/*
 * Checks what ties the fields of a stored asset document together. Each check takes a whole
 * document and reads its members without testing that they exist, so the catalog check must come
 * first. The first broken rule is returned as an error.
 */
#include "store/asset_documents.h"

#include <set>

#include "json/reader.h"
#include "json/record.h"
#include "store/asset_store.h"
#include "store/store_errors.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

// Dereferences the lookup directly, so it may be used only for keys the catalog requires.
const json::Value& member(const json::Value& document, std::string_view key) {
  return *document.as_object().find(key);
}

}  // namespace

Result<void> check_binary_asset_document(const json::Value& document) {
  auto ref = json::read(json::asset_ref_record(), member(document, "reference"));
  if (!ref) return fail(std::move(ref).error());
  KELBRIN_CHECK(validate_asset_ref(*ref));
  if (ref->kind != "module" && ref->kind != "executable") {
    return fail(error_with_path_detail(error_code::asset_kind_unknown, "/reference/kind",
                                       "a binary asset is a module or an executable"));
  }
  if (!ref->dependencies.empty()) {
    return fail(error_with_path_detail(error_code::asset_closure_invalid, "/reference/dependencies",
                                       "a binary asset depends on no other asset"));
  }
  return {};
}

Result<void> check_encoded_asset_document(const json::Value& document) {
  KELBRIN_CHECK(check_asset_id(member(document, "decodedSha256").as_string()));
  KELBRIN_CHECK(check_asset_id(member(document, "storedSha256").as_string()));
  return {};
}

Result<void> check_bundle_document(const json::Value& document) {
  auto refs = asset_ref_from_value(member(member(document, "manifest"), "assets"));
  if (!refs) return fail(error_from_json(refs.error()));
  std::set<std::string> closure;
  for (const AssetRef& ref : *refs) {
    KELBRIN_CHECK(validate_asset_ref(ref));
    closure.insert(ref.sha256);
    // Dependencies are added even when no reference of their own lists them.
    closure.insert(ref.dependencies.begin(), ref.dependencies.end());
  }
  std::set<std::string> files;
  for (const json::Value& file : member(document, "files").as_array()) {
    KELBRIN_CHECK(check_asset_id(file.as_string()));
    files.insert(file.as_string());
  }
  // Compared as sets, so order and repeats do not matter. A reference A depending on B needs files
  // A and B; leaving out B or adding C fails.
  if (files != closure) {
    return fail(error_with_path_detail(error_code::asset_closure_invalid, "/files",
                                       "bundle files differ from the manifest's asset closure"));
  }
  return {};
}

}  // namespace kelbrin::store
