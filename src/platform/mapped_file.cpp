// The moves of a mapping and the registry its fault handler consults;
// mapping, unmapping and the handler itself are per system.
#include "platform/mapped_file.h"

#include <array>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/mapped_file_internal.h"

namespace kelbrin::platform {
namespace mapping_guard {
namespace {

std::array<Slot, max_guarded_mappings> slots;
std::atomic<std::uint64_t> faults{0};

// Names are touched only outside the handler, under the mutex; the table is
// sized at the first claim, so a run that maps nothing never builds it.
std::mutex names_mutex;
std::vector<std::string> slot_names;
std::optional<std::string> first_damaged_released;

}  // namespace

int claim(std::uintptr_t begin, std::uintptr_t end, const std::string& name) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    bool expected = false;
    if (!slots[i].claimed.compare_exchange_strong(expected, true)) continue;
    {
      std::lock_guard lock(names_mutex);
      if (slot_names.empty()) slot_names.resize(max_guarded_mappings);
      slot_names[i] = name;
    }
    slots[i].state.store(SlotState::intact);
    slots[i].end.store(end);
    slots[i].begin.store(begin);  // published last: the range is whole
    return static_cast<int>(i);
  }
  return -1;
}

void withdraw(int index) {
  Slot& slot = slots[static_cast<std::size_t>(index)];
  slot.begin.store(0);
  slot.end.store(0);
}

void release(int index) {
  Slot& slot = slots[static_cast<std::size_t>(index)];
  {
    std::lock_guard lock(names_mutex);
    std::string& name = slot_names[static_cast<std::size_t>(index)];
    if (slot.state.load() != SlotState::intact && !first_damaged_released) {
      first_damaged_released = name;
    }
    name.clear();
  }
  slot.state.store(SlotState::intact);
  slot.claimed.store(false);
}

Slot& slot_at(int index) { return slots[static_cast<std::size_t>(index)]; }

Slot* find(std::uintptr_t address) {
  for (Slot& slot : slots) {
    const std::uintptr_t begin = slot.begin.load();
    if (begin == 0 || address < begin) continue;
    if (address < slot.end.load()) return &slot;
  }
  return nullptr;
}

void note_fault() { faults.fetch_add(1); }

namespace {

Error changed_error(const std::string& name) {
  return error_with_details(error_from_io_message(std::string(mapped_file_changed_message)),
                            json::make_object({{"path", name}}));
}

}  // namespace

std::optional<Error> first_damage() {
  if (faults.load() == 0) return std::nullopt;
  std::lock_guard lock(names_mutex);
  if (first_damaged_released) return changed_error(*first_damaged_released);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].claimed.load() && slots[i].state.load() != SlotState::intact) {
      return changed_error(slot_names[i]);
    }
  }
  return std::nullopt;
}

void forget_released() {
  std::lock_guard lock(names_mutex);
  first_damaged_released.reset();
}

Error damage_of(int index) {
  std::lock_guard lock(names_mutex);
  return changed_error(slot_names[static_cast<std::size_t>(index)]);
}

}  // namespace mapping_guard

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      slot_(std::exchange(other.slot_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
  if (data_ == nullptr) return;
  // The range is withdrawn before it is unmapped, so that a fault on memory
  // mapped there next is never taken for this one's.
  mapping_guard::withdraw(slot_);
  unmap();
  mapping_guard::release(slot_);
  data_ = nullptr;
  size_ = 0;
  slot_ = -1;
}

Result<void> MappedFile::check_intact() const {
  if (slot_ < 0) return {};
  if (mapping_guard::slot_at(slot_).state.load() == mapping_guard::SlotState::intact) return {};
  return fail(mapping_guard::damage_of(slot_));
}

void forget_released_mapping_damage() { mapping_guard::forget_released(); }

Result<void> check_mapped_reads() {
  if (std::optional<Error> damage = mapping_guard::first_damage()) return fail(std::move(*damage));
  return {};
}

}  // namespace kelbrin::platform
