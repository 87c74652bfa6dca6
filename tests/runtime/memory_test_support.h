// Helpers of the memory session tests: parsing, a fixture document builder,
// a hand-driven monotonic clock, and a scripted source whose answers a test
// sets (wrong addresses, failures, module ranges) and whose calls it counts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex.h"
#include "json/reader.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/memory_session.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime::testing {

// Lets a memory session be tested with no live process behind it. FixtureBuilder grows one JSON
// document through chained calls; load() turns it into a MemoryFixture and session() hands that to
// a MemorySession. ScriptedSource and FaultySource take the fixture's place behind the
// MemorySource interface, the first answering from its own fields, the second forwarding to the
// source it owns. Failures in parse, bytes_of and load are recorded as non-fatal expectations and
// an empty value comes back, so the test runs on and may report further failures that stem from
// the first.
inline json::Value parse(std::string_view text) {
  auto v = json::parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

/// A recorded event of the given operation, request text and response.
inline RecordedEvent event(std::uint64_t sequence, std::string operation,
                           const std::string& request, RuntimeResult response) {
  RecordedEvent e;
  e.sequence = sequence;
  // The same timestamp goes on each event built here, so sequence is what orders them.
  e.timestampMillis = "1";
  e.operation = std::move(operation);
  e.request = parse(request);
  e.response = std::move(response);
  return e;
}

/// Bytes from a hexadecimal literal ("01020a").
inline std::string bytes_of(std::string_view hex) {
  auto b = hex_decode(hex);
  EXPECT_TRUE(b) << hex;
  return b ? *b : std::string();
}

// Least significant byte first: 0x0102 gives 02 01 and then six zero bytes.
inline std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// The low half of a little-endian value comes first, so the first four of the eight bytes are the
// 32-bit form.
inline std::string le32(std::uint32_t v) { return le64(v).substr(0, 4); }

/// A fixture document built piece by piece.
class FixtureBuilder {
 public:
  // Modules and segments start as empty lists, while "regions" and "mutations" are absent until
  // their first call. A document that declares no region therefore differs from one with an empty
  // region list.
  FixtureBuilder() {
    doc_ = parse(R"({"schema":"kelbrin.memory-fixture.v2",
      "identity":{"pid":4242,"instance":"4242:77","alive":true,"executablePath":"C:\\Wow.exe",
                  "executableSha256":""},
      "modules":[],"segments":[]})");
  }
  FixtureBuilder& segment(std::uint64_t address, std::string_view bytes) {
    append("segments", address, bytes, std::nullopt);
    return *this;
  }
  // The entry has the shape of a segment plus a "read" number.
  FixtureBuilder& mutation(std::uint64_t read, std::uint64_t address, std::string_view bytes) {
    if (doc_.find("mutations") == nullptr) doc_.as_object().set("mutations", json::Value::array());
    append("mutations", address, bytes, read);
    return *this;
  }
  FixtureBuilder& module(std::string name, std::uint64_t base, std::uint64_t size,
                         std::string sha = "") {
    json::Object m;
    m.set("name", std::move(name));
    m.set("base", address_text(base));
    m.set("size", size);
    // The name was moved into the object above, so the path must take it from there; the parameter
    // no longer holds it.
    m.set("path", "C:\\game\\" + m.find("name")->as_string());
    m.set("executableSha256", std::move(sha));
    doc_.find("modules")->as_array().push_back(json::Value(std::move(m)));
    return *this;
  }
  // The readable flag is given apart from state and protect, and nothing here makes them agree, so
  // a test can declare any mix.
  FixtureBuilder& region(std::uint64_t base, std::uint64_t size, bool readable,
                         std::uint32_t state = 0x1000, std::uint32_t protect = 0x04,
                         std::uint32_t kind = 0x20000) {
    if (doc_.find("regions") == nullptr) doc_.as_object().set("regions", json::Value::array());
    json::Object r;
    r.set("base", address_text(base));
    r.set("size", size);
    r.set("state", state);
    r.set("protect", protect);
    r.set("kind", kind);
    r.set("readable", readable);
    doc_.find("regions")->as_array().push_back(json::Value(std::move(r)));
    return *this;
  }
  FixtureBuilder& alive(bool alive) {
    doc_.find("identity")->as_object().set("alive", alive);
    return *this;
  }
  const json::Value& document() const { return doc_; }

  // Each call loads the document anew, so one builder can give several fixtures. On failure the
  // expectation shows the error's code and message and the result is null.
  std::unique_ptr<MemoryFixture> load() const {
    auto f = load_memory_fixture(doc_);
    EXPECT_TRUE(f) << (f ? "" : f.error().code + ": " + f.error().message);
    return f ? std::move(*f) : nullptr;
  }
  MemorySession session(SessionLimits limits = {}, SessionClocks clocks = {}) const {
    return MemorySession(load(), limits, std::move(clocks));
  }

 private:
  // The named list must already be in the document, since the result of find is used unchecked:
  // the constructor creates "segments", and mutation() creates its list before calling.
  void append(std::string_view list, std::uint64_t address, std::string_view bytes,
              std::optional<std::uint64_t> read) {
    json::Object s;
    s.set("address", address_text(address));
    s.set("dataHex", hex_encode(bytes));
    if (read) s.set("read", *read);
    doc_.find(list)->as_array().push_back(json::Value(std::move(s)));
  }
  json::Value doc_;
};

/// A monotonic clock the test moves by hand.
struct ManualClock {
  // Held by shared pointer because the session's clock captures it: advance_ms still reaches a
  // session made earlier, and the count outlives this struct.
  std::shared_ptr<std::uint64_t> nanos = std::make_shared<std::uint64_t>(1000000000);
  SessionClocks clocks() const {
    auto n = nanos;
    // Only the first clock follows the counter; the second stays at one fixed value however far
    // the test advances.
    return SessionClocks{[n] { return *n; }, [] { return std::int64_t{1700000000000}; }};
  }
  // The counter is in nanoseconds, so advance_ms(5) adds 5000000.
  void advance_ms(std::uint64_t ms) { *nanos += ms * 1000000; }
};

/// A source whose every answer the test may replace; it counts its calls.
struct ScriptedSource final : MemorySource {
  ProcessIdentity identity_answer{7, "7:1", true, "/game/Wow.exe", "aa"};
  std::vector<Module> module_list;
  std::vector<Module> range_answer;
  bool ranges = true;
  // By default a read succeeds in full, with n bytes of 0x11 at the address asked for. Tests
  // replace this function to return another address, a short read or an error.
  std::function<Result<ReadResult>(std::uint64_t, std::uint64_t)> reader = [](std::uint64_t a,
                                                                               std::uint64_t n) {
    return Result<ReadResult>(build_read_result(a, n, std::string(n, '\x11'), std::nullopt));
  };
  // Identity, range and read calls are counted; modules, module_by_name and regions are not.
  int identity_calls = 0;
  int range_calls = 0;
  int read_calls = 0;

  Result<ProcessIdentity> identity() override {
    ++identity_calls;
    return identity_answer;
  }
  Result<std::vector<Module>> modules() override { return module_list; }
  Result<Module> module_by_name(std::string_view name) override {
    for (const Module& m : module_list)
      if (m.name == name) return m;
    return fail("MODULE_NOT_FOUND", std::string(name));
  }
  // The bounds are ignored, so a test can return modules that lie outside the range asked for.
  Result<std::vector<Module>> modules_in_range(std::uint64_t, std::uint64_t) override {
    ++range_calls;
    return range_answer;
  }
  bool supports_module_ranges() const override { return ranges; }
  // Echoes the bounds but lists the same three adjoining regions whatever they are, the middle one
  // unreadable. The third argument is ignored.
  Result<RegionReport> regions(std::uint64_t start, std::uint64_t end, std::uint64_t) override {
    RegionReport r;
    r.start = start;
    r.end = end;
    r.nextAddress = end;
    r.regions = {Region{0x10000, 0x1000, 0x1000, 0x04, 0x20000, true},
                 Region{0x11000, 0x1000, 0x2000, 0x00, 0x20000, false},
                 Region{0x12000, 0x1000, 0x1000, 0x20, 0x1000000, true}};
    return r;
  }
  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override {
    // Counted before the reader runs, so failed reads count too.
    ++read_calls;
    return reader(address, size);
  }
};

/// Passes every call to another source but fails its read number `fail_at`
/// (1-based) with INJECTED_FAULT.
struct FaultySource final : MemorySource {
  FaultySource(std::unique_ptr<MemorySource> inner, int fail_at) : inner(std::move(inner)), fail_at(fail_at) {}
  std::unique_ptr<MemorySource> inner;
  int fail_at;
  int reads = 0;

  Result<ProcessIdentity> identity() override { return inner->identity(); }
  Result<std::vector<Module>> modules() override { return inner->modules(); }
  Result<Module> module_by_name(std::string_view name) override { return inner->module_by_name(name); }
  Result<std::vector<Module>> modules_in_range(std::uint64_t s, std::uint64_t e) override {
    return inner->modules_in_range(s, e);
  }
  bool supports_module_ranges() const override { return inner->supports_module_ranges(); }
  Result<RegionReport> regions(std::uint64_t s, std::uint64_t e, std::uint64_t m) override {
    return inner->regions(s, e, m);
  }
  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override {
    // The failing read never reaches the inner source, and later ones pass again: with fail_at 2,
    // reads 1 and 3 are forwarded. Zero never matches, as the count is raised before the test.
    if (++reads == fail_at) return fail("INJECTED_FAULT", "read " + std::to_string(fail_at));
    return inner->read(address, size);
  }
};

/// A session over a scripted source, with the source left reachable.
struct ScriptedSession {
  // Not owned: the session holds the source, so this pointer is good only while the session keeps
  // it.
  ScriptedSource* source;
  MemorySession session;
};

inline ScriptedSession scripted_session(SessionLimits limits = {}, SessionClocks clocks = {}) {
  auto source = std::make_unique<ScriptedSource>();
  // Taken before the move below, which leaves the unique pointer null.
  ScriptedSource* raw = source.get();
  return ScriptedSession{raw, MemorySession(std::move(source), limits, std::move(clocks))};
}

}  // namespace kelbrin::runtime::testing
