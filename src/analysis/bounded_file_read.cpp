#include "analysis/bounded_file_read.h"

#include "core/text.h"

namespace kelbrin::analysis {

std::string path_display_text(const std::filesystem::path& path) {
  return to_valid_utf8(path.string());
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

}  // namespace kelbrin::analysis
