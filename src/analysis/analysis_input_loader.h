// Turns 1..16 analysis-input manifests into one analysis input.
//
// Each manifest is checked, its dependency files are found, read once per
// load and proved by SHA-256, it is built into an input of its own, and the
// inputs are merged in the order given: they must describe the same build,
// module and capture, and agree wherever they know the same bytes. A load
// is all or nothing.
//
// Dependencies are resolved from the manifest's folder (a capture folder
// can be moved whole), or, when the caller supplies a retained input
// closure, taken from the retained copy that has the expected SHA-256.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/analysis_input_document.h"
#include "analysis/input_file_system.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Most manifests one load merges.
inline constexpr std::size_t max_manifests_per_load = 16;

namespace error_code {
inline constexpr std::string_view input_asset_missing = "INPUT_ASSET_MISSING";
inline constexpr std::string_view input_range_invalid = "INPUT_RANGE_INVALID";
inline constexpr std::string_view input_size_mismatch = "INPUT_SIZE_MISMATCH";
inline constexpr std::string_view input_capture_mismatch = "INPUT_CAPTURE_MISMATCH";
}  // namespace error_code

/// SHA-256 text (exact) to the path of a retained file.
using RetainedInputClosure = std::map<std::string, std::filesystem::path, std::less<>>;

/// Files read during one load, by (resolved path, expected SHA-256 text);
/// their bytes are shared by every fragment that uses them.
class DependencyCache {
 public:
  std::shared_ptr<const Bytes> find(const std::filesystem::path& path,
                                    std::string_view sha256) const;
  void insert(const std::filesystem::path& path, std::string sha256,
              std::shared_ptr<const Bytes> bytes);

 private:
  std::map<std::pair<std::filesystem::path, std::string>, std::shared_ptr<const Bytes>, std::less<>>
      files_;
};

struct ResolvedDependency {
  std::filesystem::path path;
  std::shared_ptr<const Bytes> bytes;
};

/// Finds, reads and proves one file a manifest names; a newly read file is
/// appended to `closure` as {resolved path, sha256}.
Result<ResolvedDependency> resolve_manifest_dependency(
    InputFileSystem& files, const std::filesystem::path& manifest, std::string_view file,
    std::string_view sha256, const RetainedInputClosure* retained, DependencyCache& cache,
    std::vector<InputFileIdentity>& closure);

/// Loads and merges the manifests in order.
Result<AnalysisImage> load_analysis_input(InputFileSystem& files,
                                          const std::vector<std::filesystem::path>& manifests,
                                          const RetainedInputClosure* retained = nullptr,
                                          const CurrentAssetValidator& catalog = {});

}  // namespace kelbrin::analysis
