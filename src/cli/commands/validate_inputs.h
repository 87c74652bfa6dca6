// `validate --with-inputs`: after the document itself has passed, prove
// what it stands on: the recipe revision a recording names, every file it
// (and every document it references, transitively) names by path and
// SHA-256, an analysis input's own files, and the retained assets it lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// Most documents one closure walk visits, the input included: bounds the
/// work a chain of references can demand.
inline constexpr std::uint64_t max_closure_documents = 4096;
/// Most decoded bytes an encoded asset is proven against, bytes (128 MiB).
inline constexpr std::uint64_t encoded_check_limit_bytes = 134217728;

namespace error_code {
inline constexpr std::string_view recipe_revision_required = "RECIPE_REVISION_REQUIRED";
inline constexpr std::string_view asset_home_unavailable = "ASSET_HOME_UNAVAILABLE";
inline constexpr std::string_view asset_closure_limit = "ASSET_CLOSURE_LIMIT";
inline constexpr std::string_view asset_input_unavailable = "ASSET_INPUT_UNAVAILABLE";
inline constexpr std::string_view asset_hash_mismatch = "ASSET_HASH_MISMATCH";
}  // namespace error_code

namespace validate_inputs_message {
inline constexpr std::string_view revision_required = "recording needs its immutable recipe revision";
inline constexpr std::string_view closure_limit = "selected input closure exceeds 4096 documents";
inline constexpr std::string_view stdin_input = "--with-inputs needs --input to name a file";
}  // namespace validate_inputs_message

struct FileReference {
  std::string path;
  std::string sha256;
  std::optional<std::uint64_t> bytes;
};

/// The references of a value, depth first; `recording` also counts `path`.
std::vector<FileReference> collect_file_references(const json::Value& value, bool recording);

/// A recording made by a saved recipe must name a revision the store holds.
Result<void> resolve_recording_inputs(const CommandInvocation& invocation, const json::Value& document);

/// The file elements proven by walking the references from `input`.
Result<std::vector<json::Value>> validate_input_closure(const CommandInvocation& invocation,
                                                        std::string_view input, const json::Value& root);

/// Appends one element per retained asset the document lists, after
/// proving them in the store of the selected home.
Result<void> check_retained_asset_references(const CommandInvocation& invocation, const json::Value& document,
                                             std::vector<json::Value>& checked);

/// Every check above in order (and the analysis input reload); the
/// elements of `inputsChecked`.
Result<std::vector<json::Value>> check_document_inputs(const CommandInvocation& invocation,
                                                       std::string_view input, const json::Value& document);

}  // namespace kelbrin::cli
