// Guards that analysis results rest on exactly the identified bytes:
// opening an identified module image, the hash recheck of an input's files
// and section bytes, and authentication of a runtime capture against the
// retained disk PE of the same module.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "analysis/analysis_image.h"
#include "analysis/input_file_system.h"
#include "analysis/pe_image.h"
#include "analysis/verified_digests.h"
#include "core/error.h"

namespace kelbrin::analysis {

namespace error_code {
inline constexpr std::string_view module_identity_invalid = "MODULE_IDENTITY_INVALID";
inline constexpr std::string_view input_identity_mismatch = "INPUT_IDENTITY_MISMATCH";
inline constexpr std::string_view input_hash_mismatch = "INPUT_HASH_MISMATCH";
inline constexpr std::string_view input_domain_mismatch = "INPUT_DOMAIN_MISMATCH";
}  // namespace error_code

/// A disk executable or DLL as an analysis input, accepted only for a
/// complete build identity, a module name and a file whose SHA-256 equals
/// `expected_sha256` (either case).
Result<AnalysisImage> open_identified_module_image(InputFileSystem& files,
                                                   const std::filesystem::path& path,
                                                   const BuildIdentity& identity,
                                                   std::string_view module_name,
                                                   std::string_view expected_sha256,
                                                   PeFunctions functions = PeFunctions::derive);

/// A module file read once for code analysis (`InputFileSystem::read_code`
/// with `code_analysis_file_ranges`): hashed whole, only what code analysis
/// reads held. Its digest is remembered for the operation.
struct ModuleCodeRead {
  std::filesystem::path canonical;
  StreamedDigest digest;  // `contents` set
};
/// What a module file's read holds and who sees it pass: code analysis
/// holds `code_analysis_file_ranges`; a scan of every byte (`pieces`) may
/// hold less.
struct ModuleRead {
  ChooseHeld choose = code_analysis_file_ranges;
  InputFileSystem::ReadPieces pieces;
  ReadAhead ahead = {};
};
/// INPUT_LIMIT above `max_input_file_bytes`; INPUT_CHANGED; IO_ERROR.
Result<ModuleCodeRead> read_module_code(InputFileSystem& files, const std::filesystem::path& path,
                                        const ModuleRead& read = {});

/// `open_identified_module_image` of that read: the sections it did not
/// hold have no known bytes.
Result<AnalysisImage> open_identified_code_image(const ModuleCodeRead& read,
                                                 const BuildIdentity& identity,
                                                 std::string_view module_name,
                                                 std::string_view expected_sha256,
                                                 PeFunctions functions = PeFunctions::derive);

/// Reads and digests every input-closure file again and digests again the
/// bytes of every section whose digest was taken; the first difference is
/// INPUT_HASH_MISMATCH. A section whose digest was never taken holds the
/// bytes it was given (see analysis_image.h) and needs no digest.
Result<void> recheck_input_hashes(InputFileSystem& files, const AnalysisImage& input,
                                  VerifiedDigests* verified = nullptr);

/// Checks the runtime capture's sections against the disk PE's, adds
/// placeholders for the sections it lacks, binds it to the disk files and
/// marks its section table complete. On error `runtime` is left partly
/// changed and must be discarded.
Result<void> verify_runtime_domain_against_pe(AnalysisImage& runtime, const AnalysisImage& disk);

}  // namespace kelbrin::analysis
