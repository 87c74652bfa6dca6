#include "analysis/input_integrity.h"

#include <algorithm>

#include "analysis/bounded_file_read.h"
#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "core/text.h"
#include "platform/mapped_file.h"

namespace kelbrin::analysis {

namespace {

// The image of `contents`, read from `canonical`, whose digest is `actual`,
// accepted only where that digest is `expected_sha256`.
Result<AnalysisImage> identified_image_of(const std::filesystem::path& canonical,
                                          const std::shared_ptr<const FileContents>& contents,
                                          std::string actual, const BuildIdentity& identity,
                                          std::string_view module_name,
                                          std::string_view expected_sha256, PeFunctions functions) {
  const std::string expected = ascii_lower(expected_sha256);
  if (actual != expected) {
    return fail(error_code::input_identity_mismatch, "module file hash differs");
  }
  // The sections the file supplies whole view the very bytes just digested.
  const auto& held = contents->held_ranges();
  Result<AnalysisImage> parsed = parse_pe64(contents->bytes(), canonical, identity, std::move(actual),
                                            contents, functions, held ? &*held : nullptr);
  KELBRIN_CHECK(contents->check_intact());
  KELBRIN_TRY(AnalysisImage image, std::move(parsed));
  image.module_identity.name = std::string(module_name);
  image.module_identity.sha256 = expected;
  return image;
}

Result<void> check_module_request(const BuildIdentity& identity, std::string_view module_name) {
  KELBRIN_CHECK(validate_build_identity(identity));
  if (is_blank_text(module_name)) {
    return fail(error_code::module_identity_invalid, "module name required");
  }
  return {};
}

}  // namespace

Result<AnalysisImage> open_identified_module_image(InputFileSystem& files,
                                                   const std::filesystem::path& path,
                                                   const BuildIdentity& identity,
                                                   std::string_view module_name,
                                                   std::string_view expected_sha256,
                                                   PeFunctions functions) {
  KELBRIN_CHECK(check_module_request(identity, module_name));
  KELBRIN_TRY(const std::filesystem::path canonical, files.canonical_path(path));
  // Bytes this operation read and hashed already are not read again.
  KELBRIN_TRY(const std::shared_ptr<const FileContents> contents,
              read_held_file_contents(files, canonical));
  KELBRIN_TRY(std::string actual, file_contents_digest(files, canonical, *contents));
  return identified_image_of(canonical, contents, std::move(actual), identity, module_name,
                             expected_sha256, functions);
}

Result<ModuleCodeRead> read_module_code(InputFileSystem& files, const std::filesystem::path& path,
                                        const ModuleRead& read) {
  KELBRIN_TRY(std::filesystem::path canonical, files.canonical_path(path));
  KELBRIN_TRY(StreamedDigest digest, files.read_code(canonical, max_input_file_bytes, read.choose, read.pieces, read.ahead));
  if (digest.length > max_input_file_bytes || !digest.contents) {
    return fail(error_code::input_limit, std::string(input_file_limit_message));
  }
  // Whoever needs the digest of this version next in the operation takes it
  // (the build's identity, the hash recheck, the store); the bytes are not
  // remembered, as they are not all held.
  if (VerifiedDigests* memo = files.operation_digests(); memo != nullptr && digest.regular) {
    memo->insert(canonical, digest.stamp, digest.sha256);
  }
  return ModuleCodeRead{std::move(canonical), std::move(digest)};
}

Result<AnalysisImage> open_identified_code_image(const ModuleCodeRead& read,
                                                 const BuildIdentity& identity,
                                                 std::string_view module_name,
                                                 std::string_view expected_sha256,
                                                 PeFunctions functions) {
  KELBRIN_CHECK(check_module_request(identity, module_name));
  return identified_image_of(read.canonical, read.digest.contents, read.digest.sha256, identity,
                             module_name, expected_sha256, functions);
}

Result<void> recheck_input_hashes(InputFileSystem& files, const AnalysisImage& input,
                                  VerifiedDigests* verified) {
  // Files unchanged since this operation hashed them (in the caller's memo
  // or the file system's) are not read again.
  VerifiedDigests* memos[] = {verified, files.operation_digests()};
  for (const InputFileIdentity& entry : input.input_closure) {
    std::string digest;
    const std::string* known = nullptr;
    if (memos[0] != nullptr || memos[1] != nullptr) {
      if (auto stamp = files.stamp(entry.file)) {
        for (VerifiedDigests* memo : memos) {
          if (memo != nullptr && known == nullptr) known = memo->find(entry.file, *stamp);
        }
      }
    }
    if (known) {
      digest = *known;
    } else {
      KELBRIN_TRY(const FileContents contents, read_file_contents_limited(files, entry.file));
      KELBRIN_TRY(digest, file_contents_digest(files, entry.file, contents));
      for (VerifiedDigests* memo : memos) {
        if (memo != nullptr && contents.regular()) memo->insert(entry.file, contents.stamp(), digest);
      }
    }
    if (digest != entry.sha256) {
      return fail(error_code::input_hash_mismatch, path_display_text(entry.file));
    }
  }
  for (const AnalysisSection& section : input.sections) {
    // A section whose digest was never taken still holds the bytes its
    // producer gave it: its own buffer was never written, and a view shows
    // one of the files just checked (analysis_image.h).
    if (!section.sha256_taken()) continue;
    if (verified && verified->section_verified(section)) continue;
    if (sha256_hex_timed(section.bytes()) != section.sha256()) {
      return fail(error_code::input_hash_mismatch, "in-memory bytes changed");
    }
    if (verified) verified->mark_section_verified(section);
  }
  // Sections view their files' mappings: one that lost bytes since it was
  // hashed showed zeros to whatever read it.
  return platform::check_mapped_reads();
}

namespace {

AnalysisSection placeholder_of(const AnalysisSection& disk) {
  AnalysisSection p;
  p.name = disk.name;
  p.rva = disk.rva;
  p.size = disk.size;
  p.characteristics = disk.characteristics;
  p.executable = disk.executable;
  p.readonly = disk.readonly;
  p.file = disk.file;
  p.gap_metadata = disk.gap_metadata;
  p.set_bytes(Bytes(disk.size, 0));
  return p;
}

}  // namespace

Result<void> verify_runtime_domain_against_pe(AnalysisImage& runtime, const AnalysisImage& disk) {
  const bool same_identity = runtime.identity == disk.identity &&
                             runtime.module_identity == disk.module_identity &&
                             all_sources_disk(disk.sources);
  if (!same_identity) {
    return fail(error_code::input_identity_mismatch,
                "domain authentication requires exact retained module PE");
  }
  for (const AnalysisSection& r : runtime.sections) {
    const auto d = std::ranges::find(disk.sections, r.name, &AnalysisSection::name);
    if (d == disk.sections.end()) {
      return fail(error_code::input_domain_mismatch, "runtime section absent in retained PE");
    }
    if (d->rva != r.rva || d->size != r.size || d->executable != r.executable ||
        d->readonly != r.readonly) {
      return fail(error_code::input_domain_mismatch,
                  "runtime section flags/extent differ from retained PE");
    }
  }
  for (const AnalysisSection& d : disk.sections) {
    const bool present = std::ranges::find(runtime.sections, d.name, &AnalysisSection::name) !=
                         runtime.sections.end();
    if (!present) runtime.sections.push_back(placeholder_of(d));
  }
  runtime.input_closure.insert(runtime.input_closure.end(), disk.input_closure.begin(),
                               disk.input_closure.end());
  runtime.section_table_complete = true;
  runtime.unavailable_sections.clear();
  KELBRIN_CHECK(check_section_set(runtime.sections));
  return derive_pdata_functions(runtime);
}

}  // namespace kelbrin::analysis
