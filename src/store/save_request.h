// The save request: the complete statement of one recipe save (the recipe,
// the exact build, the executable on disk, input files, module files and
// the stable operation id). It has no schema of its own: it lives as the
// `request` member of a recipe-save operation's data, so every later step
// (publication, resume, reindex) reads back exactly the same inputs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::store {

struct SaveRequest {
  std::optional<std::string> operationId;
  RecipeDocument recipe;
  BuildIdentity build;
  std::optional<std::filesystem::path> executable;
  std::vector<AssetInput> files;
  std::vector<ModuleInput> modules;
  friend bool operator==(const SaveRequest&, const SaveRequest&) = default;
};

/// Refuses unknown keys; `recipe` and `build` required.
const json::Record<SaveRequest>& save_request_record();
json::ReadResult<SaveRequest> save_request_from_value(json::Value value);
/// All six members (absent texts and paths as null); fails with "path
/// contains invalid UTF-8 characters" for a path without a text form.
json::ReadResult<json::Value> save_request_to_value(const SaveRequest& request);

}  // namespace kelbrin::store
