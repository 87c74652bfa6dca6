// The virtual memory map of another process and reads from it, in the
// Windows vocabulary (MEMORY_BASIC_INFORMATION values) on both systems.
//
// On Linux the map comes from /proc/PID/maps: a mapped range is MEM_COMMIT,
// an anonymous PROT_NONE range MEM_RESERVE with protection 0 (how Wine and
// allocators reserve address space), and the gaps between mappings up to
// `user_address_limit` are MEM_FREE with PAGE_NOACCESS and type 0, as
// VirtualQueryEx reports free memory. A range inside a loaded image (a PE
// file mapped by Wine, or a native ELF file) is MEM_IMAGE with the image's
// base as its allocation base; other file mappings are MEM_MAPPED and
// anonymous ones MEM_PRIVATE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/error.h"

namespace kelbrin::platform {

/// Granularity of protections and of partial reads, in bytes (x86-64 pages).
inline constexpr std::uint64_t page_size = 4096;

/// First address past user space on both systems' x86-64 layouts (47-bit);
/// a region query at or above it fails as VirtualQueryEx does.
inline constexpr std::uint64_t user_address_limit = 0x7FFFFFFFF000;

namespace mem_state {
inline constexpr std::uint32_t commit = 0x1000;
inline constexpr std::uint32_t reserve = 0x2000;
inline constexpr std::uint32_t free = 0x10000;
}  // namespace mem_state

namespace mem_type {
inline constexpr std::uint32_t private_memory = 0x20000;
inline constexpr std::uint32_t mapped = 0x40000;
inline constexpr std::uint32_t image = 0x1000000;
}  // namespace mem_type

namespace page_protection {
inline constexpr std::uint32_t noaccess = 0x01;
inline constexpr std::uint32_t readonly = 0x02;
inline constexpr std::uint32_t readwrite = 0x04;
inline constexpr std::uint32_t writecopy = 0x08;
inline constexpr std::uint32_t execute = 0x10;
inline constexpr std::uint32_t execute_read = 0x20;
inline constexpr std::uint32_t execute_readwrite = 0x40;
inline constexpr std::uint32_t execute_writecopy = 0x80;
inline constexpr std::uint32_t guard = 0x100;
}  // namespace page_protection

/// One entry of the memory map as VirtualQueryEx describes it: `base` is the
/// queried address rounded down to its page and `size` runs to the end of
/// the pages that share its attributes.
struct RegionInfo {
  std::uint64_t base = 0;
  std::uint64_t allocation_base = 0;  // 0 for free memory
  std::uint64_t size = 0;
  std::uint32_t state = 0;
  std::uint32_t protect = 0;
  std::uint32_t type = 0;  // 0 for free memory

  friend bool operator==(const RegionInfo&, const RegionInfo&) = default;
};

/// The answer of one read: the bytes copied from the start of the request
/// and, when fewer than requested were copied, READ_PROCESS_MEMORY_FAILED.
/// On Linux a partial read ends at a page border. On Windows `bytes_read` is
/// the count ReadProcessMemory reported, passed on unchecked (a caller
/// refuses one above the request). Wine's ReadProcessMemory reads
/// PAGE_NOACCESS pages and answers 0 bytes for a read that runs into free
/// memory.
struct ReadOutcome {
  std::size_t bytes_read = 0;
  std::optional<Error> error;
};

}  // namespace kelbrin::platform
