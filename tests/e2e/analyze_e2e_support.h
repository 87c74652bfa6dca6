// Shared pieces of the analyze end-to-end tests: the committed PE fixtures,
// answers read as JSON, and runtime captures of a fixture's sections
// written as analysis-input manifests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "committed_inputs.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {

using Args = std::vector<std::string>;

inline std::string pe_fixture(std::string_view name) {
  return (std::filesystem::path(KELBRIN_SOURCE_DIR) / "tests" / "fixtures" / "pe" / name).string();
}

/// The PE fixtures `<program>_a.exe` and `<program>_b.exe` copied as
/// `a/game.exe` and `b/game.exe` below `dir` (replacing earlier copies);
/// their paths.
inline std::pair<std::string, std::string> install_pe_pair(const std::filesystem::path& dir,
                                                           const std::string& program) {
  for (const char* version : {"a", "b"}) {
    std::filesystem::create_directories(dir / version);
    std::filesystem::copy_file(pe_fixture(program + "_" + version + ".exe"), dir / version / "game.exe",
                               std::filesystem::copy_options::overwrite_existing);
  }
  return {(dir / "a" / "game.exe").string(), (dir / "b" / "game.exe").string()};
}

/// RVAs of an nm listing ("<address> <symbol>" lines, written beside the
/// PE fixtures) of a module loaded at `base`.
inline std::map<std::string, std::uint64_t> symbol_listing(std::string_view file,
                                                           std::uint64_t base) {
  std::ifstream in(pe_fixture(file));
  std::map<std::string, std::uint64_t> out;
  std::string address, symbol;
  while (in >> address >> symbol) out[symbol] = std::stoull(address, nullptr, 16) - base;
  return out;
}

/// The member at `path` below `value`, or nullptr.
inline const json::Value* json_at(const json::Value& value,
                                  std::initializer_list<std::string_view> path) {
  const json::Value* v = &value;
  for (std::string_view key : path) {
    if (v == nullptr || !v->is_object()) return nullptr;
    v = v->find(key);
  }
  return v;
}

/// The value a JSON Pointer (RFC 6901) names below `root`, or nullptr: how a
/// migration answer names what it states once.
inline const json::Value* json_pointed(const json::Value& root, std::string_view pointer) {
  const json::Value* v = &root;
  while (v != nullptr && !pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::size_t end = std::min(pointer.find('/'), pointer.size());
    std::string token;
    for (std::size_t i = 0; i < end; ++i) {
      token += pointer[i] == '~' && i + 1 < end ? (pointer[++i] == '0' ? '~' : '/') : pointer[i];
    }
    pointer.remove_prefix(end);
    if (v->is_array()) {
      const std::size_t index = std::strtoull(token.c_str(), nullptr, 10);
      v = index < v->as_array().size() ? &v->as_array()[index] : nullptr;
    } else {
      v = v->is_object() ? v->find(token) : nullptr;
    }
  }
  return v;
}

/// The string at `path`, or "" where there is none.
inline std::string json_text_at(const json::Value& value,
                                std::initializer_list<std::string_view> path) {
  const json::Value* v = json_at(value, path);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

/// Whether `path` holds true.
inline bool json_true_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* v = json_at(value, path);
  return v != nullptr && v->is_bool() && v->as_bool();
}

/// The issues of a resolution that carry `code`.
inline std::vector<const json::Value*> json_issues_with(const json::Value& resolution, std::string_view code) {
  std::vector<const json::Value*> out;
  const json::Value* issues = resolution.find("issues");
  if (issues == nullptr || !issues->is_array()) return out;
  for (const json::Value& issue : issues->as_array()) {
    if (json_text_at(issue, {"code"}) == code) out.push_back(&issue);
  }
  return out;
}

inline Args with(Args base, const Args& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

inline json::Value run_json(const Scratch& scratch, const Args& args) {
  RunResult result = scratch.run(args);
  auto value = json::parse_json(result.out);
  EXPECT_TRUE(value.has_value()) << result.out << result.err;
  return value ? *value : json::Value();
}

/// The answer's error code: "none" for a success, "no answer" where the
/// program printed no JSON object (run_json has failed the test already;
/// a caller that asserts "none" stops there instead of reading on).
inline std::string error_code_of(const json::Value& answer) {
  if (!answer.is_object()) return "no answer";
  const json::Value* error = answer.find("error");
  return error ? error->find("code")->as_string() : std::string("none");
}

inline std::string error_message_of(const json::Value& answer) {
  const json::Value* error = answer.find("error");
  return error ? error->find("message")->as_string() : std::string();
}

/// The whole file in one read ("" when it cannot be read): a byte-wise copy
/// of tens of megabytes takes seconds under the sanitizers.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::string bytes(size, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

inline std::string file_sha256(const std::filesystem::path& path) {
  return sha256_hex(file_bytes(path));
}

/// `kelbrin validate --input <file>`: the file's catalog kind and the
/// checks of its owner.
inline void expect_valid_document(const Scratch& scratch, const std::filesystem::path& file) {
  json::Value answer = run_json(scratch, {"validate", "--input", file.string(), "--json"});
  EXPECT_EQ(error_code_of(answer), "none") << file << ": " << error_message_of(answer);
}

struct PeSection {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;
};

struct PeLayout {
  std::uint64_t image_base = 0;
  std::vector<PeSection> sections;
};

inline std::uint64_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes.at(at + i))} << (8 * i);
  }
  return value;
}

/// The section table and image base of a PE32+ file.
inline PeLayout pe_layout(std::string_view pe) {
  PeLayout layout;
  const std::size_t header = read_le(pe, 0x3c, 4);
  const std::size_t count = read_le(pe, header + 6, 2);
  const std::size_t optional_size = read_le(pe, header + 20, 2);
  layout.image_base = read_le(pe, header + 24 + 24, 8);
  const std::size_t table = header + 24 + optional_size;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = table + 40 * i;
    PeSection s;
    s.name = std::string(pe.substr(at, 8)).c_str();
    s.virtual_size = static_cast<std::uint32_t>(read_le(pe, at + 8, 4));
    s.rva = static_cast<std::uint32_t>(read_le(pe, at + 12, 4));
    s.raw_size = static_cast<std::uint32_t>(read_le(pe, at + 16, 4));
    s.raw_offset = static_cast<std::uint32_t>(read_le(pe, at + 20, 4));
    s.characteristics = static_cast<std::uint32_t>(read_le(pe, at + 36, 4));
    layout.sections.push_back(s);
  }
  return layout;
}

struct CaptureRequest {
  std::string pe;                     // the module's exact PE
  std::string module_name;            // as the manifest names it
  std::string build_key;              // "<product>@<version>"
  std::vector<std::string> sections;  // captured section names
  std::string folder = "capture";     // below the scratch folder
  bool upper_case_digest = false;     // module SHA-256 spelled in upper case
  bool module_base = true;            // the capture records the module's base
};

/// A runtime capture of the PE loaded at its own image base (so every
/// byte equals the file's): one file per section and one manifest, whose
/// path (relative to the scratch folder) is returned.
inline std::string write_runtime_capture(const Scratch& scratch, const CaptureRequest& request) {
  const std::string pe = file_bytes(request.pe);
  const PeLayout layout = pe_layout(pe);
  std::string module_sha = sha256_hex(pe);
  if (request.upper_case_digest) {
    for (char& c : module_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  json::Array sections;
  for (const PeSection& s : layout.sections) {
    if (std::find(request.sections.begin(), request.sections.end(), s.name) ==
        request.sections.end()) {
      continue;
    }
    std::string bytes(s.virtual_size, '\0');
    bytes.replace(0, std::min(s.virtual_size, s.raw_size),
                  pe.substr(s.raw_offset, std::min(s.virtual_size, s.raw_size)));
    const std::string file = s.name.substr(1) + ".bin";
    scratch.write(std::filesystem::path(request.folder) / file, bytes);
    sections.push_back(json::make_object({
        {"name", s.name},
        {"rva", json::Value(std::uint64_t{s.rva})},
        {"size", json::Value(std::uint64_t{s.virtual_size})},
        {"executable", json::Value((s.characteristics & 0x20000000u) != 0)},
        {"characteristics", json::Value(std::uint64_t{s.characteristics})},
        {"fragments",
         json::Array{json::make_object({{"rva", json::Value(std::uint64_t{s.rva})},
                                        {"size", json::Value(std::uint64_t{s.virtual_size})},
                                        {"file", file},
                                        {"sha256", sha256_hex(bytes)}})}},
    }));
  }
  const std::string product = request.build_key.substr(0, request.build_key.find('@'));
  json::Value source =
      json::make_object({{"kind", "runtime"},
                         {"captureId", "capture-1"},
                         {"processInstance", json::make_object({{"pid", json::Value(7u)}})},
                         {"atomic", json::Value(false)}});
  if (request.module_base)
    source.as_object().set("moduleBase", json::hex_address(layout.image_base));
  const json::Value manifest = json::make_object({
      {"schema", "kelbrin.analysis-input.v2"},
      {"identity", json::make_object({{"product", product},
                                      {"buildKey", request.build_key},
                                      {"executableSha256", sha256_hex(pe)}})},
      {"moduleName", request.module_name},
      {"moduleSha256", module_sha},
      {"source", std::move(source)},
      {"sections", json::Value(std::move(sections))},
  });
  const std::string path = request.folder + "/manifest.json";
  scratch.write(path, json::to_pretty_string(manifest));
  return path;
}

}  // namespace kelbrin::e2e
