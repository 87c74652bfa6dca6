#include "analysis/bounded_file_read.h"
#include "core/utf8_path.h"

#include "analysis/timed_hash.h"
#include "core/text.h"

namespace kelbrin::analysis {

std::string path_display_text(const std::filesystem::path& path) {
  return to_valid_utf8(path_utf8(path));
}

Result<Bytes> read_file_limited(InputFileSystem& files, const std::filesystem::path& path) {
  KELBRIN_TRY(const FileStamp stamp, files.stamp(path));
  if (stamp.length > max_input_file_bytes) {
    return fail(error_code::input_limit, std::string(input_file_limit_message));
  }
  KELBRIN_TRY(Bytes bytes, files.read_prefix(path, max_input_file_bytes + 1));
  if (bytes.size() > max_input_file_bytes) {
    return fail(error_code::input_limit, std::string(input_file_limit_message));
  }
  return bytes;
}

Result<FileContents> read_file_contents_limited(InputFileSystem& files,
                                                const std::filesystem::path& path) {
  KELBRIN_TRY(const FileStamp stamp, files.stamp(path));
  if (stamp.length > max_input_file_bytes) {
    return fail(error_code::input_limit, std::string(input_file_limit_message));
  }
  KELBRIN_TRY(FileContents contents, files.read_contents(path, max_input_file_bytes));
  if (contents.size() > max_input_file_bytes) {
    return fail(error_code::input_limit, std::string(input_file_limit_message));
  }
  return contents;
}

Result<std::shared_ptr<const FileContents>> read_held_file_contents(InputFileSystem& files,
                                                                   const std::filesystem::path& path) {
  if (const VerifiedDigests* memo = files.operation_digests()) {
    KELBRIN_TRY(const FileStamp stamp, files.stamp(path));
    if (auto held = memo->held_file(path, stamp)) return held;
  }
  KELBRIN_TRY(FileContents contents, read_file_contents_limited(files, path));
  auto shared = std::make_shared<const FileContents>(std::move(contents));
  // Held for the rest of the operation when the read took its digest: a
  // later use takes these bytes instead of reading the file again.
  if (VerifiedDigests* memo = shared->regular() ? files.operation_digests() : nullptr) {
    if (const std::string* known = memo->find(path, shared->stamp())) {
      memo->hold(path, shared->stamp(), shared, std::string(*known));
    }
  }
  return shared;
}

Result<std::string> file_contents_digest(InputFileSystem& files, const std::filesystem::path& path,
                                         const FileContents& contents) {
  VerifiedDigests* memo = contents.regular() ? files.operation_digests() : nullptr;
  if (memo) {
    if (const std::string* known = memo->find(path, contents.stamp())) return *known;
  }
  std::string digest = sha256_hex_timed(contents.bytes());
  KELBRIN_CHECK(contents.check_intact());
  if (memo) memo->insert(path, contents.stamp(), digest);
  return digest;
}

Result<StreamedDigest> remembered_file_digest(InputFileSystem& files, const std::filesystem::path& path,
                                              std::uint64_t max_bytes) {
  VerifiedDigests* memo = files.operation_digests();
  if (memo) {
    KELBRIN_TRY(const FileStamp stamp, files.stamp(path));
    if (const std::string* known = memo->find(path, stamp)) {
      return StreamedDigest{*known, stamp, stamp.length, true, memo->held_file(path, stamp)};
    }
  }
  KELBRIN_TRY(StreamedDigest digest, files.hash_file(path, max_bytes));
  if (memo && digest.regular && !digest.sha256.empty()) {
    memo->hold(path, digest.stamp, digest.contents, digest.sha256);
  }
  return digest;
}

}  // namespace kelbrin::analysis
