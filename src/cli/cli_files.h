// File and input helpers shared by the command line and its handlers: the
// `--out` writer, the JSON input reader with its size bound, the package
// root, the output-path resolution and the guard that keeps `--out` away
// from source inputs and retained store state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_invocation.h"
#include "cli/host_files.h"
#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "platform/file_image.h"

namespace kelbrin::cli {

/// Largest JSON document read from a file or standard input, bytes (128 MiB):
/// bounds what one parse holds in memory. A document of exactly this size reads.
inline constexpr std::size_t json_input_limit_bytes = 134217728;

namespace error_code {
inline constexpr std::string_view input_limit = "INPUT_LIMIT";
inline constexpr std::string_view path_invalid = "PATH_INVALID";
inline constexpr std::string_view output_source_protected = "OUTPUT_SOURCE_PROTECTED";
inline constexpr std::string_view output_exists = "OUTPUT_EXISTS";
}  // namespace error_code

/// The one input text that means standard input, compared as a whole word.
inline constexpr std::string_view stdin_path = "-";

inline constexpr std::string_view output_protected_message =
    "--out must not replace a source input or write into retained library state";

std::uint64_t now_unix_millis();

/// Writes the pretty JSON form and a line feed through a temporary sibling
/// that is flushed and then moved into place; creates missing folders.
/// Without `overwrite` an existing file is an IO_ERROR and stays untouched.
/// The path is UTF-8 text; the line ends are LF on every system (the file
/// is a JSON document, not console text).
Result<void> write_json_file(std::string_view path, const json::Value& value, bool overwrite);
/// The same for text already rendered (line feed included).
Result<void> write_text_file(std::string_view path, std::string_view text, bool overwrite);
/// The same for text that `produce` writes piece by piece.
Result<void> write_text_file_with(std::string_view path, bool overwrite,
                                  const host::ProduceBytes& produce);

/// The value of `KELBRIN_PACKAGE_ROOT`, unchanged, when it is set.
std::optional<std::string> configured_package_root();
/// `KELBRIN_PACKAGE_ROOT`; else derived from the running executable's
/// folder where that holds bin/script-host.mjs; else the source folder the
/// program was built from where that holds it (a build folder outside the
/// checkout); else the derived one.
Result<std::filesystem::path> package_root();
/// `package_root` as text.
Result<std::string> package_root_text();
/// The package root rule applied to an executable path (no environment).
Result<std::filesystem::path> package_root_of_executable(const std::filesystem::path& exe);

/// Absolute form with the nearest existing ancestor made canonical and the
/// missing tail re-appended in order.
Result<std::filesystem::path> resolve_output_path(const std::filesystem::path& path);
/// Component-wise equality of two paths.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

/// IO_ERROR "<path> is a folder, not a file" (details.path, nextAction)
/// when `path` is a folder; nothing otherwise, a path that cannot be
/// looked at included (the read says why).
Result<void> check_input_not_folder(std::string_view path);
/// PATH_INVALID "<path>: <root> does not exist here (…)" naming the drive
/// or share (details.root) no volume or server answers for.
Error missing_root_refusal(std::string_view path, std::string_view root);

/// Fails with OUTPUT_SOURCE_PROTECTED when the last `--out` value names the
/// source input or lies inside one of the protected folders. A source that
/// cannot be resolved is refused too ("-" is skipped); a protected folder
/// that cannot be resolved is skipped.
Result<void> check_output_not_protected(const OptionMap& options,
                                        const std::optional<std::string>& source,
                                        const std::vector<std::filesystem::path>& protected_dirs);

/// The text of a JSON input document's bytes: a leading UTF-8 byte-order
/// mark (as Windows editors write one) left out; UTF-16 text (a UTF-16
/// byte-order mark, or an even length whose first code units are mostly
/// ASCII in UTF-16) refused with JSON_INVALID naming its encoding and asking
/// for UTF-8; other bytes, a stray NUL included, are read as UTF-8 and get
/// the reader's own error with its position. The bytes themselves, as
/// hashed, stay as they are.
Result<std::string_view> json_input_text(std::string_view bytes);
/// `json_input_text` parsed (JSON_INVALID).
Result<json::Value> parse_json_input(std::string_view bytes);

/// The bytes of an input as read once: a regular file through the one read
/// of platform/file_image.h (into memory of its own, a change meanwhile
/// INPUT_CHANGED naming it), standard input, a pipe or a device to the bound.
class InputBytes {
 public:
  explicit InputBytes(std::string bytes) : held_(std::move(bytes)) {}
  explicit InputBytes(platform::FileImage image) : held_(std::move(image)) {}
  std::string_view view() const;
  /// The bytes as a string (copied out of a file's image).
  std::string take_string() &&;

 private:
  std::variant<std::string, platform::FileImage> held_;
};

/// Reads the input at `path` ("-": standard input) once, at most
/// `limit_bytes` (INPUT_LIMIT past it): the one read every input document
/// goes through. A folder, a missing file: the errors of the checks.
Result<InputBytes> read_input_once(std::string_view path, std::size_t limit_bytes);

/// Reads one JSON document from a file, or standard input for "-", through
/// `read_input_once` under `json_input_limit_bytes`.
Result<json::Value> read_json_input(std::string_view path);
/// The bytes `read_json_input` parses, for a reader that views them in
/// place; `text()` is their `json_input_text`. Views of `text()` hold while
/// this lives.
class JsonInputText {
 public:
  explicit JsonInputText(InputBytes bytes) : bytes_(std::move(bytes)) {}
  std::string_view text() const;
  /// The parsed document.
  Result<json::Value> parse() const;

 private:
  InputBytes bytes_;
};
/// The text `read_json_input` would parse, with the same errors.
Result<JsonInputText> read_json_input_text(std::string_view path);
/// Each path read in order with `read_json_input`; the first failure is the result.
Result<std::vector<json::Value>> read_type_bundle_inputs(const std::vector<std::string>& paths);
/// The same with another bound (tests use a small one).
Result<json::Value> read_json_input_bounded(std::string_view path, std::size_t limit_bytes);
/// The bytes `read_json_input` would parse, under the same bound and errors
/// (for a caller that also hashes exactly what it parsed).
Result<std::string> read_input_bytes(std::string_view path);
Result<std::string> read_input_bytes_bounded(std::string_view path, std::size_t limit_bytes);

}  // namespace kelbrin::cli
