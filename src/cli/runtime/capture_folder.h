// The capture folder of a live module capture and what describes it.
//
// Layout, below the capture folder <dir> (canonical), per captured module
// with file-safe name <safe>:
//   <safe>/<safe>.original   byte-exact copy of the module's file
//   <safe>/disk.json         disk manifest: the copy as an analysis input
//   <safe>/section-<i>.bin   bytes read of section <i> (position in the
//                            disk image's section list, selected or not)
//   <safe>/manifest.json     runtime manifest: the sections read, their
//                            fragments, the failures and process checks
// Both manifests are "kelbrin.analysis-input.v2" documents, written once
// (create-new). Every file is listed, in the order written, as an asset
// input of the "build-capture" operation, whose roles are below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "core/build_identity.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "runtime/process_records.h"

namespace kelbrin::cli::capture {

inline constexpr std::string_view operation_kind = "build-capture";
inline constexpr std::string_view build_record_kind = "build";
inline constexpr std::string_view original_suffix = ".original";
inline constexpr std::string_view disk_manifest_name = "disk.json";
inline constexpr std::string_view runtime_manifest_name = "manifest.json";

namespace role {
inline constexpr std::string_view executable = "executable";
inline constexpr std::string_view module = "module";
inline constexpr std::string_view disk_manifest = "disk-manifest";
inline constexpr std::string_view runtime_bytes = "runtime-bytes";
inline constexpr std::string_view runtime_manifest = "runtime-manifest";
}  // namespace role

/// Each character kept when an ASCII letter, digit, '-', '.' or '_', else
/// one '_' (a non-ASCII character counts as one, whatever its length).
std::string file_safe_module_name(std::string_view name);
/// A safe name that names no folder of its own: empty, or only dots.
bool is_unusable_folder_name(std::string_view safe);

/// "section-<index>.bin".
std::string section_file_name(std::size_t index);

/// A run of the section file that holds a run of the module image.
struct Fragment {
  std::uint32_t rva = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};
/// Folds each fragment that continues the previous one both in the image
/// and in the file into it.
std::vector<Fragment> merge_fragments(const std::vector<Fragment>& fragments);

/// {name, rva, size, executable, readonly, characteristics}.
json::Value section_domain_to_json(const analysis::AnalysisSection& section);
/// The domain plus `fragments`, each naming the section file and its digest.
json::Value captured_section_to_json(const analysis::AnalysisSection& section,
                                     const std::vector<Fragment>& fragments, std::string_view file,
                                     std::string_view sha256);

json::Value disk_manifest(const BuildIdentity& identity, const runtime::Module& module,
                          std::string_view safe);

struct RuntimeManifestParts {
  std::string capture_id;
  json::Value started_process;  // ProcessIdentity
  json::Value ended_process;    // {"Ok": identity} or {"Err": error}
  json::Value sections;         // captured sections
  json::Value declared_domains; // every section of the disk image
  json::Value failures;
  bool budget_stopped = false;
  std::optional<std::string> section_filter;
};
json::Value runtime_manifest(const BuildIdentity& identity, const runtime::Module& module,
                             const RuntimeManifestParts& parts);

/// An asset input of the capture: `relative` null for the executable.
AssetInput capture_input(std::string source, std::string_view kind, std::optional<std::string> relative,
                         std::optional<std::string> expected_sha256,
                         std::vector<std::string> dependencies = {});

}  // namespace kelbrin::cli::capture
