// Retention of a live client's files. A session opened on a running client
// proves the client's executable, and then every module file the session
// looks up or reads from, against the hash the process reports, parses it
// as a PE64 image and imports it into the home store as a content-addressed
// asset ("executable" for the client's own image, "module" otherwise).
// Nothing half-proven is stored: a file that fails a check fails the
// operation that touched it, and is offered again at its next observation.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::runtime {
class ModuleFileHashes;
}

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view binary_path_required = "BINARY_PATH_REQUIRED";
inline constexpr std::string_view binary_identity_required = "BINARY_IDENTITY_REQUIRED";
inline constexpr std::string_view module_identity_invalid = "MODULE_IDENTITY_INVALID";
inline constexpr std::string_view input_identity_mismatch = "INPUT_IDENTITY_MISMATCH";
}  // namespace error_code

namespace live_retention_message {
inline constexpr std::string_view path_has_no_filename = "process executable path has no filename";
inline constexpr std::string_view identity_required =
    "live binary retention requires the actual process/file path and exact hashes";
inline constexpr std::string_view module_name_required = "module name required";
inline constexpr std::string_view hash_differs = "module file hash differs";
}  // namespace live_retention_message

/// Build identity texts used when `--product` or `--build` is absent.
inline constexpr std::string_view unknown_build_text = "unknown";

/// "executable" for the client's own image (not named *.dll, hash equal to
/// the process's character for character), "module" for any other file.
std::string_view live_asset_kind(std::string_view name, std::string_view module_sha256,
                                 std::string_view reference_sha256);

/// Validates the held process, retains its executable and installs the
/// module observer that retains every further module the session touches.
Result<void> retain_live_process_identity(const CommandInvocation& invocation,
                                          runtime::MemorySession& session);

/// Proves one file (path, name and reported hash) against the process and
/// imports it into the home store. A digest `hashes` (the session source's)
/// took of the same file version is not taken again.
Result<void> retain_live_binary_identity(const OptionMap& options, std::string_view reference_sha256,
                                         std::string_view name, std::string_view path,
                                         std::string_view module_sha256,
                                         const runtime::ModuleFileHashes* hashes = nullptr);

}  // namespace kelbrin::cli
