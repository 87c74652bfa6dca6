// The sections of a running PE image compared with its file.
//
// Headers alike do not make the file the running image: a file written over
// in place (the same path and the same file) may keep its headers, and under
// Wine on Linux the image's header page is a mapping of the file itself, so
// it shows the new bytes. The sections the loader copies into the process
// keep the bytes the process started from. Those the process may write (the
// writable ones) and the loader's own writes (the targets of base
// relocations, the import address table, the control-flow guard pointers of
// the load configuration) are left out; every other byte of every
// initialised, non-discardable section must equal the file's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"
#include "runtime/memory/image_headers.h"

namespace kelbrin::runtime {

/// Bytes compared per read, on each side.
inline constexpr std::size_t image_compare_chunk_bytes = 64 * 1024;
/// Largest base relocation table read from the file (bytes): far past a
/// 70 MB executable's (about 2 MB); a larger one is not compared and the
/// image is not taken for its file.
inline constexpr std::uint32_t max_image_relocation_bytes = 64 * 1024 * 1024;

/// Copies bytes at `offset` into `out`; the count copied (short where the
/// bytes end or cannot be read).
using ImageBytes =
    std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t> out)>;

/// The first difference between the running image (`running`, read by RVA)
/// and its file (`file`, read by file offset) whose first page is
/// `file_headers`: a "section <name>" field naming the RVA and both bytes, or
/// "sections" where the relocation table is too large to compare. None when
/// they agree, or when `file_headers` holds no PE headers. IO errors of the
/// file's reads.
Result<std::optional<HeaderDifference>> image_section_difference(
    std::span<const std::uint8_t> file_headers, const ImageBytes& running, const ImageBytes& file);

/// The RVA ranges [start, end) `image_section_difference` compares, by the
/// section table of `file_headers`; none when it holds no PE headers.
std::vector<std::pair<std::uint64_t, std::uint64_t>> compared_section_ranges(
    std::span<const std::uint8_t> file_headers);

/// The RVA ranges [start, end) of the sections of `file_headers` whose file
/// data starts at a multiple of `page_bytes`: those a loader that maps what
/// it can from the file (Wine) maps from it. None when it holds no PE
/// headers.
std::vector<std::pair<std::uint64_t, std::uint64_t>> page_aligned_section_ranges(
    std::span<const std::uint8_t> file_headers, std::uint64_t page_bytes);

}  // namespace kelbrin::runtime
