#include "cli/cli_files.h"

#include <algorithm>

#include "cli/built_source_folder.h"
#include "cli/host_files.h"
#include "cli/read_inputs.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "json/reader.h"
#include "platform/files.h"
#include "platform/file_image.h"
#include "json/writer.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view protected_action = "name another file or folder to write";

// OUTPUT_SOURCE_PROTECTED for the destination `out`, naming it and, in
// `member`, what it would replace or land in.
Error protected_error(std::string_view out, std::string_view member, std::string_view what) {
  json::Object details;
  details.set("path", json::Value(to_valid_utf8(out)));
  if (!member.empty()) details.set(std::string(member), json::Value(to_valid_utf8(what)));
  details.set("nextAction", json::Value(protected_action));
  return error_with_details(
      new_error(error_code::output_source_protected, std::string(output_protected_message)),
      json::Value(std::move(details)));
}

// The last component of `p`, ignoring a final separator.
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool starts_with_components(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // final separator of the folder
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// Code units looked at to tell UTF-16 text without a byte-order mark: a
// JSON text starts with structure and names, ASCII in most documents.
constexpr std::size_t utf16_sample_units = 32;

// The UTF-16 form the bytes are in, none for anything else: a UTF-16
// byte-order mark, or an even length of at least two units of which most
// of the first ones have a zero high byte and a non-zero low byte (ASCII
// in UTF-16). A stray NUL in UTF-8 text is not UTF-16.
std::optional<std::string_view> utf16_encoding(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (byte(0) == 0xFF && byte(1) == 0xFE) return "UTF-16LE";
  if (byte(0) == 0xFE && byte(1) == 0xFF) return "UTF-16BE";
  if (bytes.size() % 2 != 0 || bytes.size() < 4) return std::nullopt;
  const std::size_t units = std::min(bytes.size() / 2, utf16_sample_units);
  std::size_t little = 0;
  std::size_t big = 0;
  for (std::size_t u = 0; u < units; ++u) {
    const unsigned char low = byte(2 * u);
    const unsigned char high = byte(2 * u + 1);
    if (low != 0 && high == 0) ++little;
    if (low == 0 && high != 0) ++big;
  }
  if (2 * little > units) return "UTF-16LE";
  if (2 * big > units) return "UTF-16BE";
  return std::nullopt;
}

constexpr std::string_view existing_file_action = "add --overwrite to replace it, or name a new file";
constexpr std::string_view folder_action = "name a file (a new one, or inside that folder)";

// A file write onto what is there already, refused before anything is
// made: a folder is never replaced, and a file only with `overwrite`.
Result<void> check_write_target(std::string_view path, bool overwrite) {
  KELBRIN_TRY(std::optional<platform::FileAttributes> found,
              platform::file_attributes(path, platform::LinkMode::follow));
  if (!found) {
    // A link that names nothing still takes the name: the file could not
    // be put there, so it is refused now, before anything is printed.
    KELBRIN_TRY(found, platform::file_attributes(path, platform::LinkMode::no_follow));
    if (!found || overwrite) return {};
  }
  const std::string shown = to_valid_utf8(path);
  auto refused = [&](std::string message, std::string_view action) {
    return fail(error_with_details(new_error(kelbrin::error_code::io_error, std::move(message)),
                                   json::make_object({{"path", json::Value(shown)},
                                                      {"nextAction", json::Value(action)}})));
  };
  if (found->kind == platform::FileKind::directory) return refused(shown + " is a folder, not a file", folder_action);
  if (!overwrite)
    return refused(shown + " already exists; without --overwrite it is not replaced", existing_file_action);
  return {};
}

constexpr std::string_view folder_input_action = "name a file to read (one inside that folder, for example)";

}  // namespace

Result<void> check_input_not_folder(std::string_view path) {
  Result<std::optional<platform::FileAttributes>> found = platform::file_attributes(path, platform::LinkMode::follow);
  if (!found || !*found || (*found)->kind != platform::FileKind::directory) return {};
  const std::string shown = to_valid_utf8(path);
  return fail(error_with_details(new_error(kelbrin::error_code::io_error, shown + " is a folder, not a file"),
                                 json::make_object({{"path", json::Value(shown)},
                                                    {"nextAction", json::Value(folder_input_action)}})));
}

Error missing_root_refusal(std::string_view path, std::string_view root) {
  return error_with_details(
      new_error(error_code::path_invalid,
                std::string(path) + ": " + std::string(root) +
                    " does not exist here (no such drive, or a share that cannot be reached)"),
      json::make_object({{"path", json::Value(path)},
                         {"root", json::Value(root)},
                         {"nextAction", json::Value("name a path on a drive or share that exists")}}));
}

namespace {

std::string limit_text(std::size_t limit_bytes) {
  if (limit_bytes % (1024 * 1024) == 0) return std::to_string(limit_bytes / (1024 * 1024)) + " MiB";
  return std::to_string(limit_bytes) + " bytes";
}

}  // namespace

std::uint64_t now_unix_millis() { return host::unix_millis_now(); }

Result<void> write_json_file(std::string_view path, const json::Value& value, bool overwrite) {
  std::string bytes = json::to_pretty_string(value);
  bytes += '\n';
  return write_text_file(path, bytes, overwrite);
}

Result<void> write_text_file(std::string_view path, std::string_view text, bool overwrite) {
  KELBRIN_CHECK(check_write_target(path, overwrite));
  const fs::path file = utf8_path(path);
  if (file.has_parent_path()) KELBRIN_CHECK(host::create_directories(file.parent_path()));
  return host::replace_file(file, text, overwrite);
}

Result<void> write_text_file_with(std::string_view path, bool overwrite,
                                  const host::ProduceBytes& produce) {
  KELBRIN_CHECK(check_write_target(path, overwrite));
  const fs::path file = utf8_path(path);
  if (file.has_parent_path()) KELBRIN_CHECK(host::create_directories(file.parent_path()));
  return host::replace_file_with(file, overwrite, produce);
}

Result<fs::path> package_root_of_executable(const fs::path& exe) {
  if (!exe.has_parent_path() || exe.parent_path() == exe) {
    return fail(error_code::path_invalid, "executable has no parent");
  }
  fs::path folder = exe.parent_path();
  std::string name = path_utf8(folder.filename());
  if (name == "release" || name == "debug") {
    if (!folder.has_parent_path() || !folder.parent_path().has_parent_path() ||
        folder.parent_path() == folder.parent_path().parent_path()) {
      return fail(error_code::path_invalid, "cannot find checkout");
    }
    return folder.parent_path().parent_path();
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) return folder.parent_path();
  return folder;
}

Result<std::string> package_root_text() {
  KELBRIN_TRY(fs::path root, package_root());
  return path_utf8(root);
}

std::optional<std::string> configured_package_root() { return host::environment("KELBRIN_PACKAGE_ROOT"); }

namespace {

bool holds_script_host(const fs::path& root) {
  return host::exists(root / u8"bin" / u8"script-host.mjs");
}

}  // namespace

Result<fs::path> package_root() {
  if (std::optional<std::string> root = configured_package_root()) {
    return utf8_path(*root);
  }
  KELBRIN_TRY(fs::path exe, host::executable_path());
  Result<fs::path> beside = package_root_of_executable(exe);
  if (beside && holds_script_host(*beside)) return beside;
  // A build folder outside the checkout: the checkout it was built from.
  const fs::path source = utf8_path(built_source_folder());
  if (!source.empty() && holds_script_host(source)) return source;
  return beside;
}

Result<fs::path> resolve_output_path(const fs::path& path) {
  fs::path current = path;
  if (!current.is_absolute()) {
    KELBRIN_TRY(fs::path cwd, host::current_directory());
    current = cwd / path;
  }
  std::vector<fs::path> missing;
  while (true) {
    current = without_trailing_separator(current);
    if (host::exists(current)) {
      KELBRIN_TRY(fs::path resolved, host::canonical(current));
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
      return resolved;
    }
    fs::path name = current.filename();
    if (!current.has_relative_path()) {
      // The root itself is missing: a drive letter no volume has, or a
      // share that cannot be reached.
      const std::string root = path_utf8(current.root_name().empty() ? current : current.root_name());
      return fail(missing_root_refusal(path_utf8(path), root));
    }
    if (name.empty() || name == u8"..") {
      return fail(error_code::path_invalid, "output has an unresolved parent component");
    }
    if (name != u8".") missing.push_back(name);
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) {
      return fail(error_code::path_invalid, "output has no resolvable ancestor");
    }
    current = parent;
  }
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  return without_trailing_separator(a).lexically_normal() ==
         without_trailing_separator(b).lexically_normal();
}

Result<void> check_output_not_protected(const OptionMap& options,
                                        const std::optional<std::string>& source,
                                        const std::vector<fs::path>& protected_dirs) {
  std::optional<std::string> out = option_value(options, "out");
  if (!out) return {};
  KELBRIN_TRY(fs::path resolved_out, resolve_output_path(utf8_path(*out)));
  // Only the exact word "-" is standard input; "./-" is the file named "-".
  if (source && *source != stdin_path) {
    Result<fs::path> resolved = resolve_output_path(utf8_path(*source));
    if (!resolved) {
      Error error = protected_error(*out, "source", *source);
      error.details.as_object().set("reason", error_to_json(resolved.error()));
      return fail(std::move(error));
    }
    if (paths_equal(resolved_out, *resolved)) return fail(protected_error(*out, "source", *source));
  }
  for (const fs::path& folder : protected_dirs) {
    // A folder that cannot be resolved (a ".." after a missing component)
    // holds nothing yet, so it protects nothing.
    Result<fs::path> resolved = resolve_output_path(folder);
    if (!resolved) continue;
    if (starts_with_components(resolved_out, *resolved))
      return fail(protected_error(*out, "storeFolder", path_utf8(*resolved)));
  }
  return {};
}

namespace {

Error input_too_large(std::string_view path, std::size_t limit_bytes) {
  return new_error(error_code::input_limit, std::string(path) + " exceeds " + limit_text(limit_bytes));
}

}  // namespace

Result<InputBytes> read_input_once(std::string_view path, std::size_t limit_bytes) {
  if (path == stdin_path) {
    KELBRIN_TRY(std::string bytes, host::read_stdin_prefix(limit_bytes + 1));
    if (bytes.size() > limit_bytes) {
      return fail(error_code::input_limit, "stdin exceeds " + limit_text(limit_bytes));
    }
    return InputBytes(std::move(bytes));
  }
  KELBRIN_CHECK(check_input_not_folder(path));
  KELBRIN_TRY(std::uint64_t size, host::file_size(utf8_path(path)));
  if (size > limit_bytes) return fail(input_too_large(path, limit_bytes));
  KELBRIN_TRY(std::optional<platform::File> regular, platform::File::open_read_regular(path));
  if (!regular) {
    // A pipe or device has no identity to hold: read to the bound.
    KELBRIN_TRY(std::string bytes, host::read_file_prefix(utf8_path(path), limit_bytes + 1));
    if (bytes.size() > limit_bytes) return fail(input_too_large(path, limit_bytes));
    return InputBytes(std::move(bytes));
  }
  note_read_input(*regular, path);
  KELBRIN_TRY(platform::FileImage image, platform::read_file_image(*regular, limit_bytes));
  if (image.over_limit) return fail(input_too_large(path, limit_bytes));
  return InputBytes(std::move(image));
}

std::string_view InputBytes::view() const {
  if (const auto* image = std::get_if<platform::FileImage>(&held_)) {
    const std::span<const std::uint8_t> bytes = image->bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  return std::get<std::string>(held_);
}

std::string InputBytes::take_string() && {
  if (auto* text = std::get_if<std::string>(&held_)) return std::move(*text);
  return std::string(view());
}

Result<std::string> read_input_bytes_bounded(std::string_view path, std::size_t limit_bytes) {
  KELBRIN_TRY(InputBytes bytes, read_input_once(path, limit_bytes));
  return std::move(bytes).take_string();
}

Result<std::string_view> json_input_text(std::string_view bytes) {
  if (std::optional<std::string_view> encoding = utf16_encoding(bytes)) {
    return fail(::kelbrin::error_code::json_invalid,
                "the input is " + std::string(*encoding) + " text; save it as UTF-8");
  }
  if (bytes.starts_with(utf8_byte_order_mark)) bytes.remove_prefix(utf8_byte_order_mark.size());
  return bytes;
}

Result<json::Value> parse_json_input(std::string_view bytes) {
  KELBRIN_TRY(std::string_view text, json_input_text(bytes));
  return json::parse_json(text);
}

Result<json::Value> read_json_input_bounded(std::string_view path, std::size_t limit_bytes) {
  KELBRIN_TRY(const std::string bytes, read_input_bytes_bounded(path, limit_bytes));
  return parse_json_input(bytes);
}

Result<std::vector<json::Value>> read_type_bundle_inputs(const std::vector<std::string>& paths) {
  std::vector<json::Value> documents;
  for (const std::string& path : paths) {
    KELBRIN_TRY(json::Value document, read_json_input(path));
    documents.push_back(std::move(document));
  }
  return documents;
}

std::string_view JsonInputText::text() const {
  std::string_view bytes = bytes_.view();
  // Checked when the bytes were taken.
  if (bytes.starts_with(utf8_byte_order_mark)) bytes.remove_prefix(utf8_byte_order_mark.size());
  return bytes;
}

Result<json::Value> JsonInputText::parse() const { return json::parse_json(text()); }

Result<JsonInputText> read_json_input_text(std::string_view path) {
  KELBRIN_TRY(InputBytes bytes, read_input_once(path, json_input_limit_bytes));
  KELBRIN_CHECK(json_input_text(bytes.view()));
  return JsonInputText(std::move(bytes));
}

Result<json::Value> read_json_input(std::string_view path) {
  KELBRIN_TRY(const JsonInputText input, read_json_input_text(path));
  return input.parse();
}

Result<std::string> read_input_bytes(std::string_view path) {
  return read_input_bytes_bounded(path, json_input_limit_bytes);
}

}  // namespace kelbrin::cli
