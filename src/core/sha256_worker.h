// SHA-256 on a thread of its own, beside the work that reads the bytes.
//
// A copy or a scan hands the bytes it reads to the worker and goes on; the
// worker hashes them in the order given, so one pass over the bytes both
// uses and hashes them, each on its own core. Where the system refuses a
// thread, the bytes are hashed on the caller's thread as they are given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "core/sha256.h"

namespace kelbrin {

class Sha256Worker {
 public:
  Sha256Worker();
  /// Waits for the bytes given and stops the thread.
  ~Sha256Worker();
  Sha256Worker(const Sha256Worker&) = delete;
  Sha256Worker& operator=(const Sha256Worker&) = delete;

  /// Hashes `bytes` after every span given before. The caller keeps them
  /// unchanged until `done` counts this span (spans are counted from 1).
  void add(std::span<const std::byte> bytes);
  /// Waits until the first `count` spans are hashed.
  void wait_done(std::size_t count);
  /// The digest of every span given; waits for them. Once only.
  std::string finish_hex();

 private:
  void run();

  Sha256 hasher_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::span<const std::byte>> queue_;
  std::size_t given_ = 0;
  std::size_t hashed_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // not joinable when the bytes are hashed inline
};

/// The digest of `bytes` hashed on a worker thread while the caller goes on;
/// `get` waits for it. The bytes stay unchanged and alive until then.
class BackgroundSha256 {
 public:
  explicit BackgroundSha256(std::span<const std::byte> bytes);
  std::string get();

 private:
  std::unique_ptr<Sha256Worker> worker_;
  std::string digest_;
  bool finished_ = false;
};

}  // namespace kelbrin
