/*
 * Keeps file digests across commands in one text file per home, so that an unchanged file need not
 * be hashed again. Loading parses that file, narrows it to the selected digests, drops entries
 * whose file now shows other attributes, and enters the rest into the memo. Recording goes the
 * other way: digests the memo has gained are checked against the files once more, merged with the
 * known and the stored entries, and written back as a whole. Both ends hang on `began`, which
 * `HomeCheckedDigests` takes when constructed, so that object must exist before the command reads
 * the files it hashes.
 */
#include "store/checked_digests.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <optional>

#include "analysis/verified_digests.h"
#include "core/sha256.h"
#include "core/utf8_path.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

/// FILETIME of the Unix epoch, in its 100 ns units.
constexpr std::uint64_t unix_epoch_filetime = 116444736000000000ULL;

// The whole text must be digits: a sign, a blank or a tail as in 12x gives none, and so does a
// number beyond 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The next field up to a space; none when there is no space left.
std::optional<std::string_view> take_field(std::string_view& line) {
  // Two spaces in a row yield an empty field, which `decimal` then refuses.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view field = line.substr(0, space);
  line.remove_prefix(space + 1);
  return field;
}

// Takes seven fields off the front; whatever remains is the path, so blanks inside a path survive.
std::optional<CheckedDigest> parse_entry(std::string_view line) {
  CheckedDigest entry;
  std::optional<std::string_view> sha = take_field(line);
  if (!sha || !is_sha256_hex(*sha)) return std::nullopt;
  entry.sha256 = std::string(*sha);
  // The numbers carry no names in the file, so this order must stay the one `checked_digests_text`
  // writes.
  std::uint64_t* all[] = {&entry.stamp.length, &entry.stamp.version, &entry.stamp.id_high,
                          &entry.stamp.id_low,  &entry.change_time,   &entry.checked_at};
  for (std::uint64_t* number : all) {
    std::optional<std::string_view> field = take_field(line);
    std::optional<std::uint64_t> value = field ? decimal(*field) : std::nullopt;
    if (!value) return std::nullopt;
    *number = *value;
  }
  entry.path = utf8_path(line);
  if (line.empty() || !entry.path.is_absolute()) return std::nullopt;
  return entry;
}

std::string record_path(std::string_view home) {
  std::string native(checked_digests_file);
  std::replace(native.begin(), native.end(), '/', platform::path_separator());
  return platform::join_path(home, native);
}

// `parse_checked_digests` gives up the whole record for one bad line, so a path that would not
// read back must be kept out: a relative one is refused by `parse_entry`, and a line break would
// cut the entry in two.
bool recordable(const std::filesystem::path& path) {
  const std::string text = path_utf8(path);
  return path.is_absolute() && text.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

// Nanoseconds divided by 100 are FILETIME units: one second after the Unix epoch adds 10,000,000
// to the constant.
std::uint64_t check_time_now() { return platform::unix_time_nanos() / 100 + unix_epoch_filetime; }

std::uint64_t check_time_of(const std::filesystem::path& path, std::uint64_t began) {
  const std::uint64_t resolution = platform::file_time_resolution(path_utf8(path));
  // The `min` stops the unsigned subtraction at 0 when `began` is smaller than the lag.
  const std::uint64_t earliest = began - std::min(began, check_clock_lag_filetime);
  // Rounds down to a whole tick; the resolution must not be 0. With a 2 s tick of 20,000,000
  // units, a `began` of 50,500,000 gives 50,000,000 here and 40,000,000 as the check time.
  return earliest - earliest % resolution;
}

// `record_checked_digests` applies the same test before it adds an entry, so this one guards
// against what the file on disk may hold.
bool racily_clean(const CheckedDigest& entry) { return entry.stamp.version >= entry.checked_at; }

std::string checked_digests_text(const std::vector<CheckedDigest>& entries) {
  std::string text(checked_digests_header);
  text += '\n';
  for (const CheckedDigest& e : entries) {
    text += e.sha256;
    for (std::uint64_t number : {e.stamp.length, e.stamp.version, e.stamp.id_high, e.stamp.id_low,
                                 e.change_time, e.checked_at}) {
      text += ' ';
      text += std::to_string(number);
    }
    text += ' ';
    text += path_utf8(e.path);
    text += '\n';
  }
  return text;
}

std::vector<CheckedDigest> parse_checked_digests(std::string_view text) {
  const std::string header = std::string(checked_digests_header) + "\n";
  if (!text.starts_with(header)) return {};
  text.remove_prefix(header.size());
  std::vector<CheckedDigest> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Each entry must end in a line feed, so a record cut off in its last line counts as empty.
    // The size is tested before the next line is parsed: 1024 entries pass, and a 1025th line
    // empties the result.
    if (end == std::string_view::npos || entries.size() == max_checked_digests) return {};
    std::optional<CheckedDigest> entry = parse_entry(text.substr(0, end));
    if (!entry) return {};
    entries.push_back(std::move(*entry));
    text.remove_prefix(end + 1);
  }
  return entries;
}

std::vector<CheckedDigest> trusted_checked_digests(std::string_view home, const DigestSelection& select) {
  Result<std::optional<std::string>> text =
      platform::read_whole_regular_file(record_path(home), max_checked_digests_bytes);
  // A failed read and an absent record both mean that nothing is known; the caller gets no error.
  if (!text || !*text) return {};
  std::vector<CheckedDigest> entries = parse_checked_digests(**text);
  std::set<std::string, std::less<>> digests(select.digests.begin(), select.digests.end());
  // Turns the selected paths into digests first, because the loop below selects by digest alone.
  // Asking for one file thus also brings in other files recorded with the same digest, even those
  // listed earlier in the record.
  for (const CheckedDigest& entry : entries) {
    if (std::find(select.paths.begin(), select.paths.end(), entry.path) != select.paths.end()) {
      digests.insert(entry.sha256);
    }
  }
  std::vector<CheckedDigest> trusted;
  for (CheckedDigest& entry : entries) {
    if (!digests.contains(entry.sha256) || racily_clean(entry)) continue;
    Result<std::optional<platform::FileAttributes>> now =
        platform::file_attributes(path_utf8(entry.path), platform::LinkMode::follow);
    // A file that is gone, cannot be queried or has changed only drops out of this result; its
    // entry in the record is not touched here.
    if (!now || !*now || (*now)->kind != platform::FileKind::regular || (*now)->size != entry.stamp.length ||
        (*now)->last_write_time != entry.stamp.version || (*now)->change_time != entry.change_time) {
      continue;
    }
    trusted.push_back(std::move(entry));
  }
  return trusted;
}

std::vector<CheckedDigest> load_checked_digests(std::string_view home, const DigestSelection& select,
                                                VerifiedDigests& memo) {
  std::vector<CheckedDigest> trusted = trusted_checked_digests(home, select);
  for (const CheckedDigest& entry : trusted) memo.insert(entry.path, entry.stamp, entry.sha256);
  return trusted;
}

Result<void> record_checked_digests(std::string_view home, const VerifiedDigests& memo,
                                    const std::vector<CheckedDigest>& known, std::uint64_t began) {
  std::vector<CheckedDigest> fresh;
  for (const auto& [file, sha256] : memo.file_digests()) {
    const auto& [path, stamp] = file;
    if (!recordable(path)) continue;
    // The memo also holds what was loaded from the record. Without this test those digests would
    // count as new and get a later check time, although the file was not read again.
    const bool seen = std::any_of(known.begin(), known.end(), [&](const CheckedDigest& k) {
      return k.path == path && k.stamp == stamp && k.sha256 == sha256;
    });
    if (seen) continue;
    // The file as it is now: still the version hashed, unchanged since
    // its check time (a rewrite that kept its stamp moved its change time).
    Result<std::optional<platform::FileAttributes>> now =
        platform::file_attributes(path_utf8(path), platform::LinkMode::follow);
    if (!now || !*now || (*now)->size != stamp.length || (*now)->last_write_time != stamp.version) continue;
    const std::uint64_t checked = check_time_of(path, began);
    // Where the change time is reported as 0 the first comparison lets the file through, and the
    // last write time alone decides.
    if ((*now)->change_time >= checked || stamp.version >= checked) continue;
    fresh.push_back(CheckedDigest{path, stamp, (*now)->change_time, sha256, checked});
  }
  if (fresh.empty()) return {};
  // The latest entry per path wins; the record's other entries, written
  // meanwhile by other commands, stay behind this command's.
  const std::string file = record_path(home);
  // Read again rather than taken from `known`, which holds just the selected entries. If the read
  // fails, the new record is built from this command's entries alone.
  Result<std::optional<std::string>> text = platform::read_whole_regular_file(file, max_checked_digests_bytes);
  std::vector<CheckedDigest> entries = std::move(fresh);
  entries.insert(entries.end(), known.begin(), known.end());
  if (text && *text) {
    std::vector<CheckedDigest> stored = parse_checked_digests(**text);
    entries.insert(entries.end(), stored.begin(), stored.end());
  }
  // The sort is stable, so among equal check times the order of insertion holds: fresh entries,
  // then known, then stored.
  std::stable_sort(entries.begin(), entries.end(), [](const CheckedDigest& a, const CheckedDigest& b) {
    return a.checked_at > b.checked_at;
  });
  std::vector<CheckedDigest> kept;
  std::set<std::filesystem::path> paths;
  for (CheckedDigest& entry : entries) {
    // The newest checks come first, so reaching the cap drops the oldest ones.
    if (kept.size() == max_checked_digests) break;
    if (paths.insert(entry.path).second) kept.push_back(std::move(entry));
  }
  return write_immutable_file(file, checked_digests_text(kept), WriteMode::replaceable);
}

void HomeCheckedDigests::load(const DigestSelection& select) {
  // Repeated calls may return the same entries; only those not yet held are added, and `record`
  // later passes the list on as what is already known.
  for (CheckedDigest& entry : load_checked_digests(home_, select, *memo_)) {
    if (std::find(known_.begin(), known_.end(), entry) == known_.end()) known_.push_back(std::move(entry));
  }
}

Result<void> HomeCheckedDigests::record() const { return record_checked_digests(home_, *memo_, known_, began_); }

}  // namespace kelbrin::store
