#include "store/manifest_assets.h"

#include "json/reader.h"
#include "schema/document_validation.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::store {

Result<ManifestAssets> read_manifest_assets(std::string_view path) {
  KELBRIN_TRY(json::Value manifest, read_bounded_json_file(path));
  KELBRIN_CHECK(schema::validate_current_asset(manifest));
  // The catalog has checked the members read below.
  const json::Object& object = manifest.as_object();
  const json::Object& recipe = object.find("recipe")->as_object();
  const json::Object& build = object.find("build")->as_object();
  auto assets = asset_ref_from_value(*object.find("assets"));
  if (!assets) return fail(json::error_from_json(assets.error()));
  return ManifestAssets{recipe.find("id")->as_string(), object.find("revision")->as_string(),
                        build.find("buildKey")->as_string(), build.find("executableSha256")->as_string(),
                        std::move(*assets)};
}

}  // namespace kelbrin::store
