/*
 * Queues spans for one thread that hashes them in order. One mutex guards the queue, the counts
 * and the stop flag, and one condition variable signals both new work and finished spans.
 */
#include "core/sha256_worker.h"

#include <system_error>
#include <utility>

namespace kelbrin {
namespace {

std::string_view chars(std::span<const std::byte> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Sha256Worker::Sha256Worker() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: `add` hashes on the caller's.
  }
}

Sha256Worker::~Sha256Worker() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Sha256Worker::run() {
  std::unique_lock hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
    // Empty here means stopping, so spans still queued are hashed before the thread ends.
    if (queue_.empty()) return;
    const std::span<const std::byte> bytes = queue_.front();
    // Hashing runs unlocked so that callers can go on adding spans.
    hold.unlock();
    hasher_.update(chars(bytes));
    hold.lock();
    queue_.pop_front();
    // Counted only after the update, under the lock, so a waiter that sees the count may reuse the
    // bytes.
    ++hashed_;
    changed_.notify_all();
  }
}

void Sha256Worker::add(std::span<const std::byte> bytes) {
  if (!thread_.joinable()) {
    hasher_.update(chars(bytes));
    ++given_;
    ++hashed_;
    return;
  }
  {
    const std::lock_guard hold(lock_);
    queue_.push_back(bytes);
    ++given_;
  }
  changed_.notify_all();
}

void Sha256Worker::wait_done(std::size_t count) {
  if (!thread_.joinable()) return;
  std::unique_lock hold(lock_);
  // A count above the spans given blocks until further spans are added and hashed.
  changed_.wait(hold, [&] { return hashed_ >= count; });
}

std::string Sha256Worker::finish_hex() {
  wait_done(given_);
  return hasher_.finish_hex();
}

BackgroundSha256::BackgroundSha256(std::span<const std::byte> bytes)
    : worker_(std::make_unique<Sha256Worker>()) {
  worker_->add(bytes);
}

std::string BackgroundSha256::get() {
  if (!finished_) {
    digest_ = worker_->finish_hex();
    // Destroying the worker joins its thread; later calls return the stored digest.
    worker_.reset();
    finished_ = true;
  }
  return digest_;
}

}  // namespace kelbrin
