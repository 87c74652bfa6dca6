// One table of runtime operations over the test client's data (scalars,
// keyed table, tagged list, text, a readable page beside an unreadable
// one), run in order on any session. Later requests use values read by
// earlier ones (the table's entries pointer, the list head), so the same
// calls happen in the same order on every source, and a recording of one
// run replays the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::runtime::testing {

/// Addresses the test client prints on its first line.
struct ClientLayout {
  std::uint64_t marker = 0;
  std::uint64_t scalars = 0;
  std::uint64_t table = 0;
  std::uint64_t list = 0;
  std::uint64_t utf8 = 0;
  std::uint64_t utf16 = 0;
  std::uint64_t readable_page = 0;
  std::uint64_t noaccess_page = 0;
};

struct TableOutcome {
  std::string name;
  std::string request;                // compact JSON
  Result<json::Value> result;
  bool data_only = true;              // answered from memory bytes alone
};

inline std::uint64_t address_of(const Result<json::Value>& r) {
  if (!r || !r->is_string()) return 0;
  return parse_unsigned_text(r->as_string()).value_or(0);
}

/// Runs the table; each outcome keeps its request and result.
inline std::vector<TableOutcome> run_operation_table(MemorySession& session, const ClientLayout& at,
                                                     std::string_view client_module) {
  std::vector<TableOutcome> out;
  auto run = [&](std::string name, json::Value request, bool data_only = true) -> const Result<json::Value>& {
    std::string text = json::to_compact_string(request);
    out.push_back({std::move(name), std::move(text), run_runtime_operation(session, request), data_only});
    return out.back().result;
  };
  auto obj = [](std::initializer_list<json::Member> m) { return json::make_object(std::vector<json::Member>(m)); };

  run("identity", obj({{"op", "identity"}}), false);
  run("marker", obj({{"op", "readTyped"}, {"address", address_text(at.marker)}, {"type", "utf8"}, {"size", 32}}));
  run("scalars", obj({{"op", "read"}, {"address", at.scalars}, {"size", 48}}));
  const char* types[] = {"u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "f32", "f64"};
  const std::uint64_t offsets[] = {0, 1, 2, 4, 8, 12, 16, 24, 32, 40};
  for (int i = 0; i < 10; ++i)
    run(std::string("typed ") + types[i],
        obj({{"op", "readTyped"}, {"address", at.scalars + offsets[i]}, {"type", types[i]}}));
  run("batch", obj({{"op", "readBatch"},
                    {"reads", json::Value(json::Array{obj({{"address", at.utf8}, {"size", 4}}),
                                                      obj({{"address", address_text(at.utf16)}, {"size", "8"}})})}}));
  run("utf8", obj({{"op", "read_typed"}, {"address", at.utf8}, {"type", "utf8"}, {"size", 32}}));
  run("utf16", obj({{"op", "readTyped"}, {"address", at.utf16}, {"type", "utf16"}, {"size", 28}}));
  const Result<json::Value>& entries = run("entries pointer", obj({{"op", "readTyped"}, {"address", at.table + 8}, {"type", "pointer"}}));
  const std::uint64_t entries_at = address_of(entries);
  run("literal lookup", obj({{"op", "lookup"}, {"table", entries_at}, {"tablePointer", at.table + 8}, {"count", 6},
                             {"stride", 8}, {"keyHex", "13000000"}, {"valueOffset", 0}}));
  run("memory lookup", obj({{"op", "lookup"}, {"table", address_text(entries_at)}, {"count", address_text(at.table)},
                            {"keySize", 4}, {"key", address_text(entries_at + 40)}, {"stride", 8}, {"valueOffset", 0}}));
  run("missing key", obj({{"op", "lookup"}, {"table", entries_at}, {"count", 6}, {"stride", 8}, {"keyHex", "05000000"},
                          {"valueOffset", 0}}));
  const Result<json::Value>& head = run("list head", obj({{"op", "readTyped"}, {"address", at.list}, {"type", "pointer"}}));
  run("walk", obj({{"op", "walkList"}, {"head", address_text(address_of(head))}, {"nextOffset", 8}, {"stride", 16}}));
  run("walk bound", obj({{"op", "walkList"}, {"head", address_of(head)}, {"maxItems", 2}}));
  run("page edge", obj({{"op", "read"}, {"address", at.readable_page + 4088}, {"size", 16}}), false);
  run("page bytes", obj({{"op", "read"}, {"address", at.readable_page + 250}, {"size", 8}}));
  run("regions", obj({{"op", "regions"}, {"start", at.readable_page}, {"end", at.noaccess_page + 4096}, {"maxRegions", 8}}), false);
  run("modules", obj({{"op", "modules"}}), false);
  run("client module", obj({{"op", "module"}}), false);
  run("module by name", obj({{"op", "module"}, {"name", std::string(client_module)}}), false);
  return out;
}

}  // namespace kelbrin::runtime::testing
