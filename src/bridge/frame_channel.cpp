/*
 * Passes items through a queue guarded by one mutex. A single condition variable serves both
 * directions, so each change of the queue or of an open flag notifies all waiters, and each waiter
 * tests its own condition again. Items queued before the sender closes are still delivered.
 */
#include "bridge/frame_channel.h"

#include <chrono>

namespace kelbrin::bridge {

bool FrameChannel::send(FrameItem item) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !receiver_open_ || items_.size() < frame_channel_capacity; });
  if (!receiver_open_) return false;
  items_.push_back(std::move(item));
  changed_.notify_all();
  return true;
}

void FrameChannel::close_sender(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  sender_open_ = false;
  sender_failure_ = std::move(failure);
  changed_.notify_all();
}

void FrameChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_open_ = false;
  // Frees queued frames at once, since the receiver is done with them.
  items_.clear();
  changed_.notify_all();
}

FrameChannel::Status FrameChannel::receive(std::optional<std::uint64_t> timeout_ns, FrameItem& out) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !items_.empty() || !sender_open_; };
  // Waits longer than a century are waits without a limit.
  if (timeout_ns && *timeout_ns < (std::uint64_t{1} << 62)) {
    if (!changed_.wait_for(lock, std::chrono::nanoseconds(*timeout_ns), ready)) {
      return Status::timeout;
    }
  } else {
    changed_.wait(lock, ready);
  }
  if (items_.empty()) {
    // The failure stays stored, so a later receive on the empty channel throws it again.
    if (sender_failure_) std::rethrow_exception(sender_failure_);
    return Status::disconnected;
  }
  out = std::move(items_.front());
  items_.pop_front();
  changed_.notify_all();
  return Status::item;
}

}  // namespace kelbrin::bridge
