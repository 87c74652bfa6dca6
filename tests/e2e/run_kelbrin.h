// Runs the built `kelbrin` as a process in a scratch folder and captures
// what it prints and its exit status.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelbrin::e2e {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

/// A scratch folder with its own HOME, removed at the end.
class Scratch {
 public:
  Scratch();
  /// A scratch folder whose name ends in `name` (UTF-8): every path under
  /// it, the home and the documents included, holds that text.
  explicit Scratch(std::string_view name);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  /// Runs kelbrin with `args` in the scratch folder; `stdin_text` is fed on
  /// standard input; `env` adds or replaces variables and `unset` removes
  /// them (KELBRIN_PACKAGE_ROOT included).
  RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "",
                const std::map<std::string, std::string>& env = {},
                const std::vector<std::string>& unset = {}) const;

  /// Runs `binary` from now on instead of kelbrin_binary().
  void set_binary(std::string binary) { binary_ = std::move(binary); }
  /// Runs with `home` as HOME from now on instead of the folder's own (its
  /// runs share that home with the scratch folder it belongs to).
  void set_home(std::filesystem::path home) { home_ = std::move(home); }
  /// The HOME of its runs.
  std::filesystem::path home() const { return home_.empty() ? dir_ / "home" : home_; }

  void write(const std::filesystem::path& relative, const std::string& bytes) const;
  std::string read(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path dir_;
  std::string binary_;
  std::filesystem::path home_;  // empty: dir_ / "home"
};

/// A folder name in four scripts, with spaces: Latin with umlauts,
/// Cyrillic, CJK and an emoji (a UTF-16 surrogate pair).
inline constexpr std::string_view four_scripts_name = "Spiele Zähler Счётчик 計數器 🎮 game";
/// The same, one script each.
inline constexpr std::string_view script_names[] = {"Spiele Zähler", "Счётчик", "計數器", "🎮 game"};

/// The path of the binary under test (KELBRIN_BIN, else the build tree's).
std::string kelbrin_binary();

/// Whether the program under test is kelbrin.exe run under Wine
/// (KELBRIN_WINDOWS_PROGRAM set): it names processes by their Windows pids
/// and files by Windows paths.
bool windows_program();
/// A file path the program printed, as this system names the file: Wine's
/// drive Z: is the Linux root.
std::filesystem::path host_path(std::string_view printed);

/// `path` as the program under test spells it: for kelbrin.exe, on Wine's
/// drive Z: (the Linux root) with backslashes; the reverse of host_path.
std::string program_path(const std::filesystem::path& path);

/// The whole content of a file ("" when it cannot be read).
std::string slurp(const std::filesystem::path& path);
/// The run's standard output as one JSON document (a test failure if not).
json::Value parsed(const RunResult& result);
/// `text` as one JSON document (a test failure if not).
json::Value parsed_text(const std::string& text);
/// The error code of an answer, "none" for a success.
std::string code_of(const json::Value& answer);
/// The error code of a run's answer, else "(no error) " and what it printed.
std::string run_error_code(const RunResult& run);

}  // namespace kelbrin::e2e
