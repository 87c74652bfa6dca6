// Memory snapshot documents for the structured end-to-end tests: retained
// byte runs over a range, every other byte in an entry whose read failed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/hex.h"
#include "run_kelbrin.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kelbrin::e2e {

inline std::string le(std::uint64_t value, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

inline std::string hex_address(std::uint64_t v) { return json::hex_address(v); }

/// The process every fixture snapshot was read from.
inline json::Value fixture_process() {
  return json::make_object({{"pid", json::Value(42u)}, {"instance", json::Value("42:1000")}, {"alive", json::Value(true)},
                            {"executablePath", json::Value("C:/game/Wow.exe")},
                            {"executableSha256", json::Value(std::string(64, 'a'))}});
}

// A memory snapshot document over [start, end) whose `runs` were read whole.
inline std::string snapshot_document(std::uint64_t start, std::uint64_t end,
                                     const std::vector<std::pair<std::uint64_t, std::string>>& runs,
                                     json::Value process = fixture_process()) {
  json::Array reads;
  json::Array coverage;
  std::uint64_t cursor = start;
  auto failed = [&](std::uint64_t to) {
    if (to <= cursor) return;
    coverage.push_back(json::make_object({{"start", json::Value(hex_address(cursor))}, {"end", json::Value(hex_address(to))},
                                          {"complete", json::Value(false)},
                                          {"error", json::make_object({{"code", json::Value("READ_FAILED")}, {"message", json::Value("page not readable")}})}}));
  };
  for (const auto& [address, bytes] : runs) {
    failed(address);
    reads.push_back(json::make_object({{"address", json::Value(hex_address(address))}, {"requestedSize", json::Value(std::uint64_t{bytes.size()})},
                                       {"bytesRead", json::Value(std::uint64_t{bytes.size()})}, {"dataHex", json::Value(hex_encode(bytes))},
                                       {"complete", json::Value(true)}}));
    coverage.push_back(json::make_object({{"start", json::Value(hex_address(address))}, {"end", json::Value(hex_address(address + bytes.size()))},
                                          {"complete", json::Value(true)}, {"error", json::Value()}}));
    cursor = address + bytes.size();
  }
  failed(end);
  return json::to_pretty_string(json::make_object({{"schema", json::Value("kelbrin.memory-snapshot.v2")}, {"process", std::move(process)},
                                                   {"start", json::Value(hex_address(start))}, {"end", json::Value(hex_address(end))},
                                                   {"nextAddress", json::Value(hex_address(end))}, {"reads", json::Value(reads)},
                                                   {"coverage", json::Value(coverage)}, {"atomic", json::Value(false)}, {"truncated", json::Value(false)}}));
}

/// One 0x20-byte table slot: a 16-byte guid starting with `tag`, health at
/// 0x10 and the alive flag at 0x14.
inline std::string entry(std::uint8_t tag, std::uint32_t health, std::uint8_t alive) {
  std::string e(0x20, '\0');
  e[0] = static_cast<char>(tag);
  e.replace(0x10, 4, le(health, 4));
  e[0x14] = static_cast<char>(alive);
  return e;
}

/// The member at `path`, none where a step is missing.
inline const json::Value* member(const json::Value& v, std::initializer_list<const char*> path) {
  const json::Value* cur = &v;
  for (const char* step : path) {
    if (cur == nullptr) return nullptr;
    cur = cur->find(step);
  }
  return cur;
}

/// The error code of a failed run, or what it printed instead.
inline std::string error_code_of(const RunResult& r) {
  auto answer = json::parse_json(r.out);
  const json::Value* code = answer ? member(*answer, {"error", "code"}) : nullptr;
  return code != nullptr && code->is_string() ? code->as_string() : "(none) " + r.out + r.err;
}

}  // namespace kelbrin::e2e
