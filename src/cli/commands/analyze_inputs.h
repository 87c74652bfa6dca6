// What the analyze commands read from their options: the analysis input of
// one option prefix ("", "source" or "target"), the build identity of a raw
// PE, the locator an operation resolves, and 32-bit RVAs and sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/pe_image.h"
#include "analysis/input_file_system.h"

namespace kelbrin::analysis {
struct ModuleRead;
}  // namespace kelbrin::analysis
#include "analysis/locator/locator_method.h"
#include "cli/cli_files.h"
#include "cli/command_invocation.h"
#include "core/error.h"
#include "store/asset_store.h"

namespace kelbrin::cli {

/// Largest file one analysis input is read from (512 MiB).
inline constexpr std::uint64_t max_analysis_input_bytes = 536'870'912;

namespace error_code {
inline constexpr std::string_view analysis_input_required = "ANALYSIS_INPUT_REQUIRED";
inline constexpr std::string_view module_identity_mismatch = "MODULE_IDENTITY_MISMATCH";
inline constexpr std::string_view build_identity_required = "BUILD_IDENTITY_REQUIRED";
inline constexpr std::string_view locator_required = "LOCATOR_REQUIRED";
inline constexpr std::string_view rva_invalid = "RVA_INVALID";
}  // namespace error_code

namespace analyze_message {
inline constexpr std::string_view input_limit = "analysis input exceeds 512 MiB";
inline constexpr std::string_view module_mismatch = "--module does not identify manifest module";
inline constexpr std::string_view build_required = "supply --build for a raw PE input";
inline constexpr std::string_view locator_required = "supply --recipe or --method file";
/// A recipe document given where one locator method is read.
inline constexpr std::string_view recipe_not_locator =
    "the file is a recipe (kelbrin.recipe.v2), not a locator: analyze --recipe and --method read one locator "
    "method; pass one of the recipe's methods, or carry the whole recipe with recipes migrate";
/// Between "--<option id>" and nothing.
inline constexpr std::string_view rva_range_suffix = " exceeds RVA range";
}  // namespace analyze_message

/// "<prefix>-<name>", or the name alone for the empty prefix.
std::string prefixed_option_id(std::string_view prefix, std::string_view name);
/// The last component of the path as text; empty when there is none.
std::string file_name_text(const std::filesystem::path& path);

/// The option read as an unsigned number (the default when absent) that
/// must fit 32 bits: RVA_INVALID "--<id> exceeds RVA range" otherwise.
Result<std::uint32_t> option_rva(const CommandInvocation& invocation, std::string_view id,
                                 std::uint64_t default_value);

/// The lower-case SHA-256 text of a file's bytes as read once.
struct FileDigestText {
  std::string sha256;
};

/// The identity of a raw PE: BUILD_IDENTITY_REQUIRED "supply --build for a
/// raw PE input" without --build or --recipe-build, else the store's build
/// identity of the options (no manifest) with the file as the executable
/// unless --exe-sha256 names one. When the file was read and hashed,
/// `file_digest` (if given) receives that digest.
Result<BuildIdentity> build_identity_from_options(
    analysis::InputFileSystem& files, const CommandInvocation& invocation,
    const std::filesystem::path& file, std::optional<FileDigestText>* file_digest = nullptr);

/// The locator named by --recipe, --method or the first item; a document
/// whose "method" member is an object stands for that member.
Result<analysis::LocatorMethod> load_method_locator(const CommandInvocation& invocation);

/// A module's file as the home keeps it, opened and checked as any input.
struct KeptModule {
  std::filesystem::path file;
  analysis::AnalysisImage image;
};
/// The module `module` of build `identity` as the home keeps it, or none
/// when the home holds no such file.
Result<std::optional<KeptModule>> kept_module_image(analysis::InputFileSystem& files,
                                                    const CommandInvocation& invocation,
                                                    const BuildIdentity& identity,
                                                    const analysis::ModuleIdentity& module);

/// The analysis input the options of `prefix` select: manifests of a
/// capture, or one file that is a module PE or a manifest. `functions`
/// says whether a module PE's exception table is read (see pe_image.h).
/// `bytes` code: a module PE holds only what code analysis reads. With
/// `passing`, a module PE is read as it says (what it holds, who sees its
/// bytes pass).
Result<analysis::AnalysisImage> load_selected_analysis_input(
    analysis::InputFileSystem& files, const CommandInvocation& invocation, std::string_view prefix,
    analysis::PeFunctions functions = analysis::PeFunctions::derive,
    analysis::PeBytes bytes = analysis::PeBytes::whole, const analysis::ModuleRead* passing = nullptr);

/// Work over an analysis input whose outcome does not depend on the input's
/// digest (a scan of its bytes).
using InputWork = std::function<Result<void>(const analysis::AnalysisImage& image)>;

/// `load_selected_analysis_input` of the plain input, then `work` over the
/// loaded input: over the very bytes its digest was taken of (a copy of
/// them the home keeps already is found by its name, not read). With
/// `not_kept`, a home that cannot be written now (STORE_READ_ONLY, a full
/// disk) does not fail the load: the module is not kept and `not_kept`
/// holds why. With `passing`, a module PE is read as it says (what it
/// holds, who sees its bytes pass), and the input holds only those bytes.
Result<analysis::AnalysisImage> load_analysis_input_for_work(analysis::InputFileSystem& files,
                                                             const CommandInvocation& invocation,
                                                             analysis::PeFunctions functions,
                                                             const InputWork& work,
                                                             std::optional<Error>* not_kept = nullptr,
                                                             const analysis::ModuleRead* passing = nullptr);

/// Asset roles of a retained module PE.
namespace module_role {
inline constexpr std::string_view executable = "executable";
inline constexpr std::string_view module = "module";
}  // namespace module_role

/// "module" for a DLL, "executable" for the build's executable (same
/// digest text), "module" otherwise.
std::string_view module_retention_role(const analysis::AnalysisImage& input);

/// Keeps the exact module PE at `path` in the store as a content-addressed
/// asset of its retention role, under the store's mutation lock. A digest
/// `files` verified for the same file in this operation is not taken again;
/// `kept` says how a copy the store holds already is taken.
Result<void> retain_module_image(analysis::InputFileSystem& files,
                                 const CommandInvocation& invocation,
                                 const analysis::AnalysisImage& input,
                                 const std::filesystem::path& path,
                                 store::KeptCopy kept = store::KeptCopy::proven);

}  // namespace kelbrin::cli
