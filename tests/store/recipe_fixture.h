// A small recipe save on disk: a main executable, one DLL and one evidence
// file under a fixture folder, and the save request that names them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "core/sha256.h"
#include "platform/path.h"
#include "store/save_request.h"

namespace kelbrin::store::testing {

inline void put_file(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline RecipeDocument plain_recipe(std::string id = "recipe.one") {
  RecipeDocument recipe;
  recipe.schema = "kelbrin.recipe.v2";
  recipe.id = std::move(id);
  recipe.name = "One";
  return recipe;
}

inline constexpr std::string_view exe_bytes = "MZ game executable bytes";
inline constexpr std::string_view dll_bytes = "MZ abc library bytes";
inline constexpr std::string_view notes_bytes = "evidence notes";

/// Writes Game.exe, abc.dll and notes.txt under `folder` and returns the
/// request that saves `recipe` against them.
inline SaveRequest fixture_request(const std::string& folder, RecipeDocument recipe = plain_recipe()) {
  const std::string exe = platform::join_path(folder, "Game.exe");
  const std::string dll = platform::join_path(folder, "abc.dll");
  const std::string notes = platform::join_path(folder, "notes.txt");
  put_file(exe, exe_bytes);
  put_file(dll, dll_bytes);
  put_file(notes, notes_bytes);
  SaveRequest request;
  request.recipe = std::move(recipe);
  request.build = BuildIdentity{"Product", "build-1", sha256_hex(exe_bytes)};
  request.executable = exe;
  request.files.push_back(AssetInput{notes, "evidence", "notes.txt", std::nullopt, {}});
  request.modules.push_back(ModuleInput{"abc.dll", dll, sha256_hex(dll_bytes), "dependency"});
  return request;
}

}  // namespace kelbrin::store::testing
