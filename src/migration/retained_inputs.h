// Identity rules of retained analysis inputs: how two file paths compare,
// how a manifest named by the user becomes a RetainedInput with the files
// to retain, how it is checked against the build and module set it is
// meant for, and how the retained inputs of one module are read back from
// the asset store and bound to the exact module PE. Nothing here writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "migration/migration_inputs.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

/// Largest retained asset read only to prove its hash, bytes (512 MiB): the
/// largest analysis input a load accepts.
inline constexpr std::uint64_t retained_asset_read_limit_bytes = 536870912;
/// Logical path prefix of a migration input file retained with an operation.
inline constexpr std::string_view migration_input_asset_prefix = "migration-inputs/";

/// The canonical path (the given one when that fails) as text, "\" as "/",
/// leading "//?/" removed, fully lower-cased. Used only for equality.
std::string comparable_path_text(analysis::InputFileSystem& files, const std::filesystem::path& path);
bool same_file_path(analysis::InputFileSystem& files, const std::filesystem::path& a,
                    const std::filesystem::path& b);

struct LoadedManifest {
  RetainedInput input;
  std::vector<AssetInput> assets;
};

/// Loads one manifest as the user named it (see the header comment).
/// `digests` (optional) answers repeated hashing of unchanged files.
Result<LoadedManifest> load_retained_manifest(analysis::InputFileSystem& files, const std::filesystem::path& path,
                                              analysis::VerifiedDigests* digests = nullptr);

/// MIGRATION_INPUT_IDENTITY_MISMATCH unless the input's build equals
/// `expected_build` and some element of `expected_modules` (an array of
/// objects) names its module by exact name and SHA-256.
Result<void> check_manifest_identity(const RetainedInput& input, const BuildIdentity& expected_build,
                                     const json::Value& expected_modules);

/// The exact module image with the retained inputs loaded onto it from the
/// asset store; the image alone for an empty list.
Result<analysis::AnalysisImage> load_retained_analysis_input(analysis::InputFileSystem& files,
                                                             const store::Store& store,
                                                             const std::vector<RetainedInput>& inputs,
                                                             analysis::AnalysisImage exact_module);

}  // namespace kelbrin::migration
