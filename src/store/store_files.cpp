#include "store/store_files.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/sha256.h"
#include "core/sha256_worker.h"
#include "core/text.h"
#include "json/reader.h"
#include "platform/files.h"
#include "platform/marked_temporary.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/random.h"
#include "store/asset_store.h"
#include "store/store_errors.h"

namespace kelbrin::store {
namespace {

std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// A marked temporary sibling: its mark lasts until the write ends, and its
// name goes when the write ends before it was published.
class TemporaryFile {
 public:
  explicit TemporaryFile(platform::MarkedTemporary created) : created_(std::move(created)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    auto attributes = platform::file_attributes(created_.path, platform::LinkMode::no_follow);
    if (attributes && *attributes) (void)platform::remove_file(created_.path);
  }
  const std::string& path() const { return created_.path; }

  Result<void> write(std::string_view bytes) {
    KELBRIN_CHECK(created_.file.write_all(as_bytes(bytes)));
    return created_.file.flush();
  }

 private:
  platform::MarkedTemporary created_;
};

}  // namespace

Result<void> contained_path(std::string_view path) {
  KELBRIN_TRY(std::string absolute, absolute_path(path));
  platform::PathParts parts = platform::split_path(absolute);
  for (const std::string& component : parts.components) {
    if (component == "..")
      return fail(platform::error_at_path(
          new_error(error_code::asset_path_escape, std::string(message::parent_traversal)), path));
  }
  // The root folder itself is checked too (when it is more than a drive).
  std::string built = parts.root;
  auto check = [&](const std::string& prefix) -> Result<void> {
    KELBRIN_TRY(auto attributes, platform::file_attributes(prefix, platform::LinkMode::no_follow));
    if (attributes && attributes->is_link) {
      return fail(platform::error_at_path(
          new_error(error_code::asset_path_escape, std::string(message::reparse_point) + prefix), prefix));
    }
    return {};
  };
  if (!built.empty()) KELBRIN_CHECK(check(built));
  for (const std::string& component : parts.components) {
    built = platform::join_path(built, component);
    KELBRIN_CHECK(check(built));
  }
  return {};
}

Result<platform::MarkedTemporary> create_temporary_sibling(std::string_view folder, std::string_view target) {
  return platform::create_marked_temporary(
      folder, std::string(sibling_prefix) + std::string(platform::path_file_name(target)) + "-", sibling_suffix);
}

bool is_temporary_sibling_name(std::string_view name) {
  constexpr std::size_t uuid_length = 36;
  // The prefix, at least one character of the target's name, "-", the UUID, the suffix.
  if (name.size() < sibling_prefix.size() + 2 + uuid_length + sibling_suffix.size() ||
      !name.starts_with(sibling_prefix) || !name.ends_with(sibling_suffix)) {
    return false;
  }
  const std::string_view rest = name.substr(0, name.size() - sibling_suffix.size());
  return rest[rest.size() - uuid_length - 1] == '-' && platform::is_uuid_text(rest.substr(rest.size() - uuid_length));
}

Result<void> write_immutable_file(std::string_view target, std::string_view bytes, WriteMode mode) {
  KELBRIN_CHECK(contained_path(target));
  std::optional<std::string> parent = platform::parent_path(target);
  if (!parent) return fail(error_code::path_invalid, std::string(message::path_needs_parent));
  KELBRIN_CHECK(platform::create_directories(*parent));
  KELBRIN_CHECK(contained_path(*parent));
  if (mode == WriteMode::immutable) {
    // A failed query is an error, never "absent": an existing immutable file
    // must not be overwritten because it could not be looked at.
    KELBRIN_TRY(auto attributes, platform::file_attributes(target, platform::LinkMode::follow));
    if (attributes) {
      KELBRIN_TRY(std::string existing, platform::read_whole_file(target, attributes->size + 1));
      if (existing == bytes) return {};
      return fail(error_code::immutable_conflict, std::string(message::immutable_differs));
    }
  }
  KELBRIN_TRY(platform::MarkedTemporary created, create_temporary_sibling(*parent, target));
  TemporaryFile temporary(std::move(created));
  KELBRIN_CHECK(temporary.write(bytes));
  KELBRIN_CHECK(contained_path(target));
  if (mode == WriteMode::immutable) {
    KELBRIN_CHECK(platform::place_new(temporary.path(), target));
    // Renamed into place where the volume makes no links: nothing to remove.
    KELBRIN_TRY(auto left, platform::file_attributes(temporary.path(), platform::LinkMode::no_follow));
    return left ? platform::remove_file(temporary.path()) : Result<void>();
  }
  return platform::replace_file(temporary.path(), target);
}

namespace {

// The path checks and metadata of a bounded document: a FIFO, device or
// socket is refused as a folder is, before any read could wait on it.
Result<void> check_bounded_attributes(std::string_view path) {
  KELBRIN_CHECK(contained_path(path));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) return fail(missing_file_error(path));
  if (attributes->kind != platform::FileKind::regular || attributes->size > bounded_json_limit_bytes) {
    return fail(manifest_not_bounded_error(path));
  }
  return {};
}

}  // namespace

Result<void> check_bounded_file(std::string_view path) {
  KELBRIN_CHECK(check_bounded_attributes(path));
  auto opened = platform::File::open_read_regular(path);
  if (!opened) return fail(platform::error_at_path(std::move(opened).error(), path));
  if (!*opened) return fail(manifest_not_bounded_error(path));
  return {};
}

Result<std::string> read_bounded_file(std::string_view path) {
  KELBRIN_CHECK(check_bounded_attributes(path));
  auto bytes = platform::read_whole_regular_file(path, bounded_json_limit_bytes);
  if (!bytes) {
    // The file grew past the bound after its attributes were read.
    auto now = platform::file_attributes(path, platform::LinkMode::follow);
    if (now && *now && (*now)->size > bounded_json_limit_bytes) {
      return fail(manifest_not_bounded_error(path));
    }
    return fail(std::move(bytes).error());
  }
  // Replaced by something other than a file since its attributes were read.
  if (!*bytes) return fail(manifest_not_bounded_error(path));
  return std::move(**bytes);
}

Result<json::Value> read_bounded_json_file(std::string_view path) {
  Result<std::string> bytes = read_bounded_file(path);
  if (!bytes) return fail(stored_file_error(std::move(bytes).error(), path));
  Result<json::Value> parsed = json::parse_json(*bytes);
  if (!parsed) return fail(stored_file_error(std::move(parsed).error(), path));
  return parsed;
}

Result<FileDigest> hash_regular_file(std::string_view path) { return hash_file_verified(path, nullptr); }

Result<FileDigest> hash_while_copying(platform::File& from, platform::File* to, std::size_t block_bytes) {
  // A worker hashes each block while the next ones are read and written:
  // `copy_ring_blocks` blocks are in flight, each reused once it is hashed.
  Sha256Worker hasher;
  std::uint64_t count = 0;
  std::uint64_t written_back = 0;
  std::size_t blocks = 0;
  // Not zeroed first: each read fills what the hash and the copy use.
  const std::unique_ptr<std::byte[]> storage =
      std::make_unique_for_overwrite<std::byte[]>(copy_ring_blocks * block_bytes);
  Result<void> outcome;
  for (;;) {
    if (blocks >= copy_ring_blocks) hasher.wait_done(blocks - copy_ring_blocks + 1);
    const std::span<std::byte> block(storage.get() + (blocks % copy_ring_blocks) * block_bytes, block_bytes);
    Result<std::size_t> n = from.read(block);
    if (!n) {
      outcome = fail(std::move(n).error());
      break;
    }
    if (*n == 0) break;
    hasher.add(block.first(*n));
    ++blocks;
    if (to) {
      outcome = to->write_all(std::span<const std::byte>(block.data(), *n));
      if (!outcome) break;
      // The disk takes the bytes written so far while the next ones are
      // read and hashed, so the final flush waits only for the last ones.
      if (count + *n - written_back >= write_back_batch_bytes) {
        outcome = to->start_write_back(written_back, count + *n - written_back);
        if (!outcome) break;
        written_back = count + *n;
      }
    }
    count += *n;
  }
  // The worker is done with the blocks before they are freed, on every path.
  std::string digest = hasher.finish_hex();
  KELBRIN_CHECK(std::move(outcome));
  return FileDigest{std::move(digest), count};
}

Result<std::string> closure_relative_path(std::string_view text) {
  auto refuse = [text] {
    return fail(platform::error_at_path(new_error(error_code::asset_path_escape, std::string(message::closure_path)), text));
  };
  if (text.empty() || text.find(':') != std::string_view::npos ||
      text.find('\\') != std::string_view::npos || text.front() == '/') {
    return refuse();
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find('/', start);
    std::string_view segment = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return refuse();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(text);
}

std::optional<std::string> destination_parent(std::string_view destination) {
  if (destination.empty()) return std::nullopt;
  if (std::optional<std::string> parent = platform::parent_path(destination)) return parent;
  // No separator: a name in the current folder (a root has one).
  if (platform::is_absolute_path(destination)) return std::nullopt;
  return std::string(".");
}

Result<std::string> absolute_path(std::string_view path) {
  if (platform::is_absolute_path(path)) return platform::path_spelling(path);
  // "C:x" is under drive C:'s current folder, not a folder named "C:x".
  if (std::optional<std::string> full = platform::drive_relative_full_path(path))
    return platform::path_spelling(*full);
  KELBRIN_TRY(std::string current, platform::current_directory());
  if (path.empty()) return platform::path_spelling(current);
  return platform::path_spelling(platform::join_path(current, path));
}

Error missing_file_error(std::string_view path) {
  auto opened = platform::File::open_read(path);
  if (!opened) return platform::error_at_path(std::move(opened).error(), path);
  return platform::error_at_path(error_from_io_message("file disappeared while it was read: " + std::string(path)),
                                 path);
}

Error stored_file_error(Error error, std::string_view path, std::string_view id) {
  if (error.code != kelbrin::error_code::io_error && error.code != kelbrin::error_code::json_invalid) return error;
  error = platform::error_at_path(std::move(error), path);
  if (!id.empty() && error.details.is_object() && error.details.find("id") == nullptr) {
    error.details.as_object().set("id", to_valid_utf8(id));
  }
  return error;
}

Error asset_source_changed_error(std::string message) {
  return new_error(error_code::asset_source_changed, std::move(message));
}

Error asset_not_regular_error(std::string_view path) {
  return platform::error_at_path(
      new_error(error_code::asset_source_invalid, std::string(message::asset_not_regular)), path);
}

Error manifest_not_bounded_error(std::string_view path) {
  return platform::error_at_path(
      new_error(error_code::manifest_invalid, std::string(message::manifest_not_bounded)), path);
}

}  // namespace kelbrin::store
