// The registry of live mappings that the fault handler of each system
// consults (mapped_file.h tells what a fault on a mapping turns into).
//
// The handler runs in signal (Linux) or exception (Windows) context, on any
// thread, possibly on several at once: it only reads and writes the
// lock-free atomics of the slots, never allocates, locks or touches a name.
// A slot's range is published after the mapping exists and withdrawn before
// it is unmapped, so an address the handler finds in a slot is mapped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace kelbrin::platform::mapping_guard {

/// Mappings guarded at once (one per mapped input held). A mapping beyond
/// it is refused with MAPPING_LIMIT, and its callers read the file instead.
inline constexpr std::size_t max_guarded_mappings = 1024;

enum class SlotState : int { intact, replacing, replaced };

struct Slot {
  std::atomic<bool> claimed{false};
  std::atomic<std::uintptr_t> begin{0};  // 0 while the slot guards nothing
  std::atomic<std::uintptr_t> end{0};
  std::atomic<SlotState> state{SlotState::intact};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<SlotState>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

/// Guards [begin, end) under `name` (for messages); -1 when every slot is taken.
int claim(std::uintptr_t begin, std::uintptr_t end, const std::string& name);
/// Stops finding the range (before it is unmapped); the state stays.
void withdraw(int slot);
/// Frees the slot; remembers the name when the mapping lost pages.
void release(int slot);
Slot& slot_at(int slot);

/// The IO_ERROR of the first mapping, live or released, that lost pages.
std::optional<Error> first_damage();
void forget_released();
/// The IO_ERROR naming the slot's mapping.
Error damage_of(int slot);

/// The slot guarding `address`, or null. Safe in a signal handler.
Slot* find(std::uintptr_t address);
/// Counts a fault the handler turned into zero pages. Safe in a signal handler.
void note_fault();

/// Installs the system's fault handler once (mapped_file_<system>.cpp).
void install_fault_handler();

}  // namespace kelbrin::platform::mapping_guard
