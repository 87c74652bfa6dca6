// The parts of the file locks that do not depend on the system.
#include "platform/file_lock.h"

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

Result<FileLock> FileLock::acquire(std::string_view path) {
  // open_or_create closes its descriptor on exec, so no child inherits the lock.
  KELBRIN_TRY(File file, File::open_or_create(path));
  KELBRIN_CHECK(lock(file, Scope::whole_file, true));  // `file` closes on failure
  return FileLock(std::move(file));
}

namespace {

/// How long a bounded wait sleeps between its tries, milliseconds (20):
/// short beside any bound a caller sets, long enough to cost no processor.
constexpr std::uint64_t lock_retry_millis = 20;

}  // namespace

Result<std::optional<FileLock>> FileLock::acquire_shared(std::string_view path) {
  KELBRIN_TRY(std::optional<File> file, open_lock_file_to_share(path));
  if (!file) return std::optional<FileLock>();
  KELBRIN_CHECK(lock(*file, Scope::whole_file_shared, true));
  return std::optional<FileLock>(FileLock(std::move(*file)));
}

Result<LockWait> FileLock::acquire_within(std::string_view path, LockShare share, std::uint64_t wait_millis) {
  std::optional<File> file;
  if (share == LockShare::shared) {
    KELBRIN_TRY(file, open_lock_file_to_share(path));
    if (!file) return LockWait{};
  } else {
    KELBRIN_TRY(file, File::open_or_create(path));
  }
  const Scope scope = share == LockShare::shared ? Scope::whole_file_shared : Scope::whole_file;
  const std::uint64_t deadline = monotonic_nanos() + wait_millis * nanos_per_milli;
  for (;;) {
    KELBRIN_TRY(bool held, lock(*file, scope, false));
    if (held) return LockWait{std::optional<FileLock>(FileLock(std::move(*file))), false};
    if (monotonic_nanos() >= deadline) return LockWait{std::nullopt, true};
    std::this_thread::sleep_for(std::chrono::milliseconds(lock_retry_millis));
  }
}

Result<std::optional<File>> FileLock::open_lock_file_to_share(std::string_view path) {
  auto created = File::open_or_create(path);
  std::optional<File> file;
  if (created) {
    file = std::move(*created);
  } else {
    const std::optional<int> number = os_error_number_of(created.error());
    if (!number || !is_write_refused(static_cast<std::uint32_t>(*number))) return fail(std::move(created).error());
    KELBRIN_TRY(auto opened, File::open_read_regular(path));
    if (!opened) {
      KELBRIN_TRY(auto entry, file_attributes(path, LinkMode::no_follow));
      if (!entry) return std::optional<File>();
      return fail(std::move(created).error());
    }
    file = std::move(*opened);
  }
  return file;
}

Result<void> FileLock::mark_in_use(const File& file) {
  KELBRIN_CHECK(lock(file, Scope::writer_mark, true));
  return {};
}

Result<std::optional<FileLock>> FileLock::take_unused(std::string_view path) {
  auto opened = File::open_read_regular(path);
  if (!opened) {
    // Gone since it was listed (its writer finished): nothing to take.
    KELBRIN_TRY(auto now, file_attributes(path, LinkMode::no_follow));
    if (!now) return std::optional<FileLock>();
    return fail(std::move(opened).error());
  }
  if (!*opened) return std::optional<FileLock>();
  File file = std::move(**opened);
  KELBRIN_TRY(bool taken, lock(file, Scope::writer_mark, false));
  if (!taken) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(std::move(file)));
}

}  // namespace kelbrin::platform
