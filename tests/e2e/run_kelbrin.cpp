#include "run_kelbrin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "json/reader.h"
#include "support/wine_start_failure.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Variables Wine sets for a program started from Linux from its prefix's
// user profile; the kelbrin.exe runner has cmd.exe set them from
// KELBRIN_WINE_PROFILE_<name> instead.
constexpr std::string_view wine_profile_variables[] = {"USERPROFILE", "APPDATA"};
constexpr std::string_view wine_profile_prefix = "KELBRIN_WINE_PROFILE_";

// Wine did not start kelbrin.exe, or a program it starts: it failed and
// printed nothing at all, or printed what Wine says then.
bool wine_did_not_start(const RunResult& run) {
  if (run.status == 0) return false;
  if (run.out.empty() && run.err.empty()) return true;
  return kelbrin::testing::names_wine_start_failure(run.out) ||
         kelbrin::testing::names_wine_start_failure(run.err);
}

// The status a shell reports for a command that ended with the wait status
// `waited` (the encoding std::system returns on Linux): its exit code, or
// 128 plus the signal that ended it.
int exit_status(int waited) {
  const int signal = waited & 0x7f;
  return signal == 0 ? (waited >> 8) & 0xff : 128 + signal;
}

}  // namespace

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // One read of the size the file has (the real programs are 100 MB), then
  // whatever follows it (a file that grew, or one without a size).
  std::string bytes;
  std::error_code error;
  if (const std::uintmax_t size = fs::file_size(path, error); !error && size != 0) {
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() < size) return bytes;
  }
  std::ostringstream rest;
  rest << in.rdbuf();
  bytes += rest.view();
  return bytes;
}

json::Value parsed(const RunResult& result) {
  auto value = json::parse_json(result.out);
  EXPECT_TRUE(value) << result.out << result.err;
  return value ? *value : json::Value();
}

json::Value parsed_text(const std::string& text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

std::string code_of(const json::Value& answer) {
  const json::Value* error = answer.find("error");
  return error != nullptr ? error->find("code")->as_string() : std::string("none");
}

std::string run_error_code(const RunResult& run) {
  json::Value answer = parsed(run);
  const json::Value* error = answer.find("error");
  const json::Value* code = error != nullptr ? error->find("code") : nullptr;
  return code != nullptr && code->is_string() ? code->as_string() : "(no error) " + run.out;
}

std::string kelbrin_binary() {
  if (const char* bin = std::getenv("KELBRIN_BIN")) return bin;
  return std::string(KELBRIN_BINARY_DIR) + "/kelbrin";
}

bool windows_program() { return std::getenv("KELBRIN_WINDOWS_PROGRAM") != nullptr; }

std::filesystem::path host_path(std::string_view printed) {
  std::string text(printed);
  if (!windows_program()) return text;
  if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string program_path(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  std::string text(utf8.begin(), utf8.end());
  if (!windows_program()) return text;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return "Z:" + text;
}

Scratch::Scratch() : Scratch("") {}

Scratch::Scratch(std::string_view name) {
  static std::atomic<int> counter{0};
  std::random_device device;
  const std::string folder = "kelbrin-e2e-" + std::to_string(device()) + "-" +
                             std::to_string(counter++) + (name.empty() ? "" : " ") +
                             std::string(name);
  dir_ = fs::temp_directory_path() / fs::path(std::u8string(folder.begin(), folder.end()));
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / ".io");
}

Scratch::~Scratch() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void Scratch::write(const fs::path& relative, const std::string& bytes) const {
  fs::path p = dir_ / relative;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string Scratch::read(const fs::path& relative) const { return slurp(dir_ / relative); }

RunResult Scratch::run(const std::vector<std::string>& args, const std::string& stdin_text,
                       const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& unset) const {
  fs::path io = dir_ / ".io";
  std::ofstream(io / "in", std::ios::binary) << stdin_text;
  std::map<std::string, std::string> variables = {
      {"HOME", home().string()},
      {"KELBRIN_PACKAGE_ROOT", "/kelbrin-package-root"},
  };
  for (const auto& [k, v] : env) variables[k] = v;
  for (const std::string& name : unset) variables.erase(name);
  if (windows_program() && binary_.empty()) {
    // kelbrin.exe's user folder is the scratch home, as HOME is the Linux
    // program's: else its default home and saved configuration would be
    // the Wine prefix's, one for every test.
    const bool profile_named =
        std::ranges::any_of(wine_profile_variables, [&](std::string_view name) {
          return variables.contains(std::string(name)) ||
                 std::ranges::find(unset, name) != unset.end();
        });
    if (!profile_named) {
      variables["USERPROFILE"] = program_path(home());
      variables["APPDATA"] = program_path(home() / "AppData" / "Roaming");
    }
    for (std::string_view name : wine_profile_variables) {
      auto given = variables.find(std::string(name));
      if (given == variables.end()) continue;
      variables[std::string(wine_profile_prefix) + given->first] = given->second;
      variables.erase(given);
    }
  }
  // Nothing of the caller's own homes and skill folders reaches the
  // program. The shell's own builtins set the environment and it becomes
  // the program (exec): one process start a run, not three.
  std::string command = "cd " + shell_quote(dir_.string()) +
                        " && unset KELBRIN_HOME KELBRIN_RECIPE_HOME KELBRIN_SKILL_HOME USERPROFILE";
  for (const std::string& name : unset) command += " " + shell_quote(name);
  if (!variables.empty()) {
    command += " && export";
    for (const auto& [k, v] : variables) command += " " + shell_quote(k + "=" + v);
  }
  command += " && exec " + shell_quote(binary_.empty() ? kelbrin_binary() : binary_);
  for (const std::string& a : args) command += " " + shell_quote(a);
  command += " <" + shell_quote((io / "in").string()) + " >" + shell_quote((io / "out").string()) +
             " 2>" + shell_quote((io / "err").string());
  RunResult run;
  // Under Wine a run that failed and printed nothing at all never reached
  // kelbrin.exe's answer (every answer and error prints, and Wine prints a
  // crash): seen once on a loaded machine, Wine not starting the program.
  // So is a run where Wine says it did not start it (wine_start_failures).
  // Either is started once more, saying so; a second such run fails the
  // test.
  for (int attempt = 0;; ++attempt) {
    const int waited = std::system(command.c_str());
    if (waited == -1) return run;
    run.status = exit_status(waited);
    run.out = slurp(io / "out");
    run.err = slurp(io / "err");
    if (!windows_program() || !binary_.empty() || !wine_did_not_start(run) || attempt == 1) break;
    std::cerr << "kelbrin.exe ended with status " << run.status
              << (run.out.empty() && run.err.empty() ? " and printed nothing"
                                                     : ", Wine not having started it")
              << ": started again\n";
  }
  return run;
}

}  // namespace kelbrin::e2e
