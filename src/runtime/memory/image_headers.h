// The headers of a loaded image, compared with the file it names.
//
// A client keeps running the image it was started from even when its file
// on disk is replaced (an update, a copied-over build): the path then names
// other bytes, and a digest of the file is not the running build's. The
// loader maps an image's headers unchanged, so the headers read from the
// process and from the file agree exactly when the file is still the
// running image, but for the fields the loader may rewrite (a PE's image
// base after relocation).
//
// PE: the file header's machine, section count and timestamp, the optional
// header's entry point, image size, checksum and subsystem, and every
// section header (name, virtual address and size, raw size and pointer,
// characteristics). ELF: the ELF header and the program header table, byte
// for byte, as far as the first page holds them. A file written since the
// process started is compared section by section too (image_sections.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelbrin::runtime {

/// Bytes of an image's start read from the process and from the file: the
/// headers of every image the loaders accept lie in its first page.
inline constexpr std::size_t image_header_bytes = 4096;
/// Differences one refusal lists at most.
inline constexpr std::size_t max_header_differences = 16;

namespace error_code {
inline constexpr std::string_view module_file_mismatch = "MODULE_FILE_MISMATCH";
}  // namespace error_code

namespace image_header_message {
inline constexpr std::string_view mismatch =
    "the module's file on disk is not the image the process runs: it was replaced or rebuilt "
    "after the process started";
inline constexpr std::string_view deleted =
    "the module's file is gone from disk: it was deleted or moved after the process started, so no "
    "file proves the image the process runs";
inline constexpr std::string_view written =
    "the module's file on disk was written after the process started and its sections differ from "
    "the image the process runs";
inline constexpr std::string_view written_in_place =
    "the module's file was written over in place after the process started, and the process maps "
    "its sections from that very file: they show the new bytes, mixed with what the process "
    "wrote, not the build it started with";
inline constexpr std::string_view next_action =
    "Restart the client so that it runs the file on disk, or put back the file it was started "
    "from (a file with the same bytes is the same module), then run the command again";
}  // namespace image_header_message

/// One header field that differs: its name and both values as text.
struct HeaderDifference {
  std::string field;
  std::string running;
  std::string file;
};

/// The headers of an image start, in a form that compares field by field.
struct ImageHeaders {
  enum class Format : std::uint8_t { pe, elf };
  Format format = Format::pe;
  /// Named fields, in a fixed order for one format.
  std::vector<std::pair<std::string, std::string>> fields;
};

/// The headers at the start of `bytes`; none when it holds no PE64/PE32 or
/// ELF headers that fit in it.
std::optional<ImageHeaders> parse_image_headers(std::span<const std::uint8_t> bytes);

/// Where the file's headers (none when the file holds none) differ from
/// the running image's: at most `max_header_differences`, in field order.
std::vector<HeaderDifference> header_differences(const ImageHeaders& running,
                                                 const std::optional<ImageHeaders>& file);

/// MODULE_FILE_MISMATCH naming the path, the image base and the differences
/// (header fields, "file" where the system marks the mapped file replaced or
/// the file is gone, "section <name>" where a section's bytes differ), with
/// `message`.
Error module_file_mismatch(std::string_view path, std::uint64_t base,
                           const std::vector<HeaderDifference>& differences,
                           std::string_view message = image_header_message::mismatch);

}  // namespace kelbrin::runtime
