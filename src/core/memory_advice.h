// Advice to the system on how to back large blocks of fresh memory.
//
// Writing a large text into a block the allocator has just mapped costs a
// page fault per page touched, which can take longer than writing the text.
// The platform layer knows how to ask for larger pages and sets the advisor
// once at start-up (core and json include no system header); until then,
// and where the system has no such advice, nothing is advised.
#pragma once

#include <cstddef>

namespace kelbrin {

/// Advises on [data, data + size): a block the caller owns and is about to
/// fill. Must leave the contents and the block's ownership as they are.
using LargeBlockAdvisor = void (*)(void* data, std::size_t size);

/// Sets the advisor (nullptr: none). Call once, before other threads run.
void set_large_block_advisor(LargeBlockAdvisor advisor);

/// Passes the block to the advisor when one is set; the advisor decides
/// whether the block is large enough to be worth advising.
void advise_large_block(void* data, std::size_t size);

}  // namespace kelbrin
