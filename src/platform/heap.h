// Process-wide settings of the C heap, made once at start-up.
#pragma once

#include <cstddef>

namespace kelbrin::platform {

/// Blocks at or above this size get their own mapping from the system, in
/// bytes. Documents hold many strings a little above the C library's
/// default (128 KiB: the hex text of a 64 KiB read); mapping and unmapping
/// each one costs more system time than the parse itself.
inline constexpr std::size_t heap_own_mapping_bytes = std::size_t{32} << 20;
/// Free memory at the top of the heap kept for reuse before it is returned
/// to the system, in bytes: twice the above, so a freed large block is not
/// given back and faulted in again by the next one.
inline constexpr std::size_t heap_keep_free_bytes = 2 * heap_own_mapping_bytes;

/// Applies the two settings above where the C library has them (a no-op
/// elsewhere) and, where the system has large pages, sets the advisor of
/// core/memory_advice.h to ask for them over blocks with their own mapping.
/// Call once, before the first large allocation.
void tune_heap();

/// Blocks at or above this size get their own mapping under
/// `tune_heap_for_records`, in bytes; free memory at the top of the heap
/// above it goes back to the system there.
inline constexpr std::size_t heap_records_mapping_bytes = std::size_t{1} << 20;

/// For a command whose memory is records built phase after phase (a
/// build's functions, then the next build's, then the matching of the two),
/// not documents: from the call on, what one phase frees goes back to the
/// system at once instead of being kept for reuse, so that it is not held
/// beside the next phase's peak (node.exe's two builds: 6 MiB less at each
/// peak, for 0.1 s more of page faults). A no-op where the C library has
/// no such settings.
void tune_heap_for_records();

/// Gives the free memory of every heap arena back to the system (glibc's
/// malloc_trim; a no-op elsewhere). The arenas of worker threads keep what
/// they freed up to the bound above, each on its own: work spread over
/// many threads calls this between its rounds, so that memory holds one
/// round's blocks, not the sum of every thread's largest.
void release_free_heap();

/// The pages `discard_pages` gives back, in bytes: x86-64's small pages.
inline constexpr std::size_t discard_page_bytes = 4096;
/// Gives the whole pages inside [block, block + bytes) back to the system:
/// part of a block the caller owns and will not read again, whose contents
/// are then lost (the block stays the caller's to free). Memory only: where
/// the system keeps the pages, nothing else changes.
void discard_pages(void* block, std::size_t bytes);

/// Size of one huge page where the system offers them, in bytes (2 MiB, the
/// x86-64 size): only whole huge pages inside a block can be advised.
inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
/// Smallest block worth the advice below, in bytes (two huge pages): under
/// it a block holds at most one whole huge page.
inline constexpr std::size_t huge_page_advice_bytes = 2 * huge_page_bytes;

/// Asks that the whole huge pages inside a freshly allocated, not yet
/// written block be backed by huge pages (Linux transparent huge pages; a
/// no-op elsewhere), so that filling it takes one page fault per 2 MiB
/// instead of one per 4 KiB. A hint: smaller blocks and refusals change
/// nothing but speed.
void advise_huge_pages(void* block, std::size_t bytes);

}  // namespace kelbrin::platform
