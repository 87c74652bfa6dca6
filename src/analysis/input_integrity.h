// Guards that analysis results rest on exactly the identified bytes:
// opening an identified module image, the hash recheck of an input's files
// and section bytes, and authentication of a runtime capture against the
// retained disk PE of the same module.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/analysis_image.h"
#include "analysis/input_file_system.h"
#include "core/error.h"

namespace kelbrin::analysis {

namespace error_code {
inline constexpr std::string_view module_identity_invalid = "MODULE_IDENTITY_INVALID";
inline constexpr std::string_view input_identity_mismatch = "INPUT_IDENTITY_MISMATCH";
inline constexpr std::string_view input_hash_mismatch = "INPUT_HASH_MISMATCH";
inline constexpr std::string_view input_domain_mismatch = "INPUT_DOMAIN_MISMATCH";
}  // namespace error_code

/// Digests already verified during one operation, so that one operation
/// reads and hashes each unchanged file, and each section buffer it holds,
/// once however many checks it runs. Files are known by path and file
/// stamp; section buffers by address, length and recorded digest, which is
/// sound only while the inputs stay unchanged and alive, so an instance
/// lives for one operation on const inputs and no longer.
class VerifiedDigests {
 public:
  const std::string* find(const std::filesystem::path& path, const FileStamp& stamp) const;
  void insert(const std::filesystem::path& path, const FileStamp& stamp, std::string sha256);

  bool section_verified(const AnalysisSection& section) const;
  void mark_section_verified(const AnalysisSection& section);

 private:
  std::map<std::pair<std::filesystem::path, FileStamp>, std::string> digests_;
  std::map<std::pair<const std::uint8_t*, std::size_t>, std::string> sections_;
};

/// A disk executable or DLL as an analysis input, accepted only for a
/// complete build identity, a module name and a file whose SHA-256 equals
/// `expected_sha256` (either case).
Result<AnalysisImage> open_identified_module_image(InputFileSystem& files,
                                                   const std::filesystem::path& path,
                                                   const BuildIdentity& identity,
                                                   std::string_view module_name,
                                                   std::string_view expected_sha256);

/// Reads and digests every input-closure file again and digests every
/// section's bytes again; the first difference is INPUT_HASH_MISMATCH.
Result<void> recheck_input_hashes(InputFileSystem& files, const AnalysisImage& input,
                                  VerifiedDigests* verified = nullptr);

/// Checks the runtime capture's sections against the disk PE's, adds
/// placeholders for the sections it lacks, binds it to the disk files and
/// marks its section table complete. On error `runtime` is left partly
/// changed and must be discarded.
Result<void> verify_runtime_domain_against_pe(AnalysisImage& runtime, const AnalysisImage& disk);

}  // namespace kelbrin::analysis
