// The bounded channel between a script run's frame reader thread and the
// calling thread: a blocking send, a receive with a timeout, and each side
// can hang up, which the other side sees.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::bridge {

/// Items a channel holds before its sender blocks: with the 64 MiB frame
/// bound, a flooding script holds at most 16 frames in memory.
inline constexpr std::size_t frame_channel_capacity = 16;

/// One frame, or the error that ended the reader.
using FrameItem = Result<json::Value>;

class FrameChannel {
 public:
  /// Blocks while the channel is full; false (item dropped) once the
  /// receiver has hung up.
  bool send(FrameItem item);
  /// The sender is done: a receiver waiting on an empty channel wakes.
  /// With `failure` (the sender's thread ran out of memory), the receiver
  /// rethrows it on its own thread once the channel is empty.
  void close_sender(std::exception_ptr failure = nullptr);
  /// The receiver is done: a blocked sender wakes and its item is dropped.
  void close_receiver();

  enum class Status : std::uint8_t { item, timeout, disconnected };
  /// Waits at most `timeout_ns` (forever when none) for the next item;
  /// rethrows the sender's failure in place of `disconnected`.
  Status receive(std::optional<std::uint64_t> timeout_ns, FrameItem& out);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FrameItem> items_;
  bool sender_open_ = true;
  std::exception_ptr sender_failure_;
  bool receiver_open_ = true;
};

}  // namespace kelbrin::bridge
