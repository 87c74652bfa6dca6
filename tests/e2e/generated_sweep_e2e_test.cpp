// A sweep over generated C clients (generated_client.h), run as the built
// binary: each seed's client built as A and as B (A's source with seeded
// edits) by mingw-w64 and by clang for the MSVC target, each at -O2 and at
// -Os, its linker maps the truth. Every RIP-relative, displacement and call
// or tail-jump instruction of A's functions, every function's start, and
// every jump inside its function where B's function has A's code shape, is
// anchored as the skill teaches (`analyze anchor` at the instruction, 8
// instructions, 16 where those match several places, the kept length where
// the window ran past the function),
// and the methods migrated to B in one `recipes migrate`, whose source
// build the home keeps, so the whole-build matching judges every answer;
// every eighth is also resolved alone (`analyze resolve`) in that home.
// No answer called complete may be anywhere but the truth's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyze_e2e_support.h"
#include "core/unsigned_integer.h"
#include "generated_client.h"
#include "objdump_listing.h"

// Its own namespace: the e2e tests are built in unity batches.
namespace kelbrin::e2e::generated_sweep {
namespace {

namespace fs = std::filesystem;
using generated::Client;

constexpr std::uint64_t image_base = 0x140000000;
// Seeds instantiated; the suite runs `suite_seeds`, those whose shapes
// once failed (5: a worker whose B gained a statement at its top; 18: an
// xmm table run of an odd count, whose last pair follows the odd element's
// store; 4: a caller whose callee B removed, now a leaf the exception
// table leaves out, placed among its neighbours; 16: the entry's calls
// before those of the callees B removed, one off), KELBRIN_SWEEP_SEEDS=N
// the first N besides (make truth).
constexpr std::uint32_t max_seeds = 32;
constexpr std::uint32_t suite_seeds[] = {5, 18, 4, 16};
// Of the anchored methods, every this many is also resolved alone.
constexpr std::size_t alone_stride = 8;
// kelbrin processes a pair runs at once.
constexpr std::size_t parallel_runs = 2;
// Window lengths tried at an instruction, shortest first.
constexpr std::size_t windows[] = {8, 16};

std::string hex(std::uint64_t value) { return json::hex_address(value); }

bool seed_runs(std::uint32_t seed) {
  if (std::ranges::find(suite_seeds, seed) != std::end(suite_seeds)) return true;
  const char* text = std::getenv("KELBRIN_SWEEP_SEEDS");
  const auto n = text != nullptr && *text != 0 ? parse_unsigned_text(text) : Result<std::uint64_t>(0);
  return n && seed <= *n;
}

// A compiler the sweep builds clients with: mingw-w64's gcc and GNU ld, or
// clang for the MSVC target and lld-link (an MSVC-style build: its code
// shapes, unwind tables of its own and its kind of map).
struct Compiler {
  const char* name;
  const char* probe;  // succeeds where the compiler is installed
  const char* missing;
};

constexpr Compiler gcc{"gcc", "x86_64-w64-mingw32-gcc --version", "mingw-w64 (x86_64-w64-mingw32-gcc) is not installed"};
constexpr Compiler clang{"clang", "clang --version && lld-link --version && x86_64-w64-mingw32-gcc --version",
                         "clang, lld-link or mingw-w64's import libraries are not installed"};

bool available(const Compiler& c) { return std::system(("(" + std::string(c.probe) + ") > /dev/null 2>&1").c_str()) == 0; }

// One build of a client: the executable and its map's symbols (RVAs).
struct Build {
  fs::path exe;
  std::map<std::string, std::uint64_t> symbols;
  std::map<std::uint64_t, std::string> names;  // RVA -> symbol
};

// The command that compiles `<dir>/client.c` at `level` to `<dir>/game.exe`
// with its map `<dir>/game.map`, its output to `<dir>/cc.txt`.
std::string compile_command(const Compiler& compiler, const fs::path& dir, const std::string& level) {
  const auto in = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
  const std::string log = " > " + in("cc.txt") + " 2>&1";
  if (&compiler == &gcc) {
    return "x86_64-w64-mingw32-gcc " + level +
           " -ffreestanding -nostdlib -fno-ipa-icf -fno-asynchronous-unwind-tables "
           "-funwind-tables -Wl,--no-insert-timestamp -Wl,--image-base,0x140000000 "
           "-Wl,-e,client_entry -s -Wl,-Map," +
           in("game.map") + " -o " + in("game.exe") + " " + in("client.c") + " -lkernel32" + log;
  }
  // kernel32's imports from mingw-w64's import library, which lld-link reads.
  return "clang --target=x86_64-pc-windows-msvc " + level +
         " -ffreestanding -fno-builtin -funwind-tables -Wno-unknown-attributes -c " + in("client.c") + " -o " +
         in("client.obj") + log + " && lld-link /nologo /entry:client_entry /subsystem:console /nodefaultlib " +
         "/opt:noicf /brepro /base:0x140000000 /map:" + in("game.map") + " /out:" + in("game.exe") + " " +
         in("client.obj") + " \"$(x86_64-w64-mingw32-gcc -print-file-name=libkernel32.a)\"" + log;
}

// `source` compiled at `level` to `<dir>/game.exe` with its linker map; an
// empty executable where the compiler failed (`why` its output).
Build compile(const Compiler& compiler, const fs::path& dir, const std::string& source, const std::string& level,
              std::string& why) {
  fs::create_directories(dir);
  std::ofstream(dir / "client.c") << source;
  Build b;
  if (std::system(compile_command(compiler, dir, level).c_str()) != 0) {
    why = slurp(dir / "cc.txt");
    return b;
  }
  b.exe = dir / "game.exe";
  // GNU ld's "                0x0000000140001000                name", and
  // lld-link's " 0001:00000000       name          0000000140001000     client.obj".
  const std::regex gnu(R"(^\s+0x([0-9a-f]{16})\s+([A-Za-z_][A-Za-z0-9_]*)\s*$)");
  const std::regex msvc(R"(^\s+[0-9a-f]{4}:[0-9a-f]{8}\s+([A-Za-z_][A-Za-z0-9_]*)\s+([0-9a-f]{16})\s)");
  std::istringstream map(slurp(dir / "game.map"));
  std::smatch m;
  for (std::string line; std::getline(map, line);) {
    std::string name, address;
    if (std::regex_match(line, m, gnu)) {
      address = m[1].str(), name = m[2].str();
    } else if (std::regex_search(line, m, msvc)) {
      name = m[1].str(), address = m[2].str();
    } else {
      continue;
    }
    const std::uint64_t at = std::stoull(address, nullptr, 16);
    if (at < image_base) continue;
    b.symbols[name] = at - image_base;
    b.names.emplace(at - image_base, name);
  }
  return b;
}

// An instruction of A anchored, with the answer the truth gives on B
// (none where the maps cannot say).
struct Site {
  std::string function, shape, kind, text;
  std::uint64_t rva = 0;
  std::optional<std::uint64_t> truth;
  bool local = false;  // a branch to its own function
  /// No place in B (a function B inlined, or a call of it): any answer
  /// called complete is wrong.
  bool gone = false;
  std::string counted_as() const { return local ? "local jump" : kind; }
};

// The truth's place as a wrong answer's line names it.
std::string truth_text(const Site& s, const Build& b) {
  if (!s.truth) return "no place (B no longer holds the function)";
  const auto there = b.names.find(*s.truth);
  return hex(*s.truth) + (there != b.names.end() ? " (" + there->second + ")" : std::string());
}

// Where the truth carries an address of A to B: a function by its name
// (renames followed), a datum by its object and member.
std::optional<std::uint64_t> carried(const Client& c, const Build& a, const Build& b, std::uint64_t rva) {
  const auto at = a.names.find(rva);
  if (at != a.names.end() && c.imports.contains(at->second)) {
    const auto there = b.symbols.find(at->second);  // a slot or a thunk: B's of the same import
    return there != b.symbols.end() ? std::optional(there->second) : std::nullopt;
  }
  if (at != a.names.end() && c.shape_of.contains(at->second)) {
    const auto renamed = c.renamed.find(at->second);
    const auto there = b.symbols.find(renamed != c.renamed.end() ? renamed->second : at->second);
    return there != b.symbols.end() ? std::optional(there->second) : std::nullopt;
  }
  // The data object holding it: the last that starts at or before it.
  const std::string* object = nullptr;
  std::uint64_t start = 0;
  for (const std::string& d : c.data) {
    const auto s = a.symbols.find(d);
    if (s != a.symbols.end() && s->second <= rva && (object == nullptr || s->second > start)) {
      object = &d;
      start = s->second;
    }
  }
  if (object == nullptr || !b.symbols.contains(*object)) return std::nullopt;
  const std::uint64_t offset = rva - start, base_b = b.symbols.at(*object);
  const auto layout = c.layout_a.find(*object);
  if (layout == c.layout_a.end()) return offset < 8 ? std::optional(base_b + offset) : std::nullopt;
  for (const generated::Element& e : layout->second) {
    if (offset < e.offset || offset >= e.offset + e.size) continue;
    for (const generated::Element& f : c.layout_b.at(*object)) {
      if (f.key == e.key) return base_b + f.offset + (offset - e.offset);
    }
  }
  return std::nullopt;
}

// Sites with no truth, by why, counted but not anchored.
using Unjudged = std::map<std::string, std::size_t>;

using Listing = std::map<std::uint64_t, ObjdumpInstruction>;

bool is_padding(const std::string& text) {
  return text.starts_with("nop") || text.starts_with("xchg") || text.starts_with("data16") ||
         text.starts_with("int3") || text.starts_with("cs nop");
}

// A function's code as its instructions' offsets and mnemonics, padding left
// out: two functions of one shape hold the same instruction at each offset.
std::vector<std::pair<std::uint64_t, std::string>> code_shape(const Listing& listing, std::uint64_t start,
                                                              std::uint64_t end) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (auto i = listing.lower_bound(image_base + start); i != listing.end() && i->first < image_base + end; ++i) {
    if (!is_padding(i->second.text)) out.emplace_back(i->first - image_base - start, i->second.text.substr(0, i->second.text.find(' ')));
  }
  return out;
}

// The end of the function starting at `start` (the next name, or a page on).
std::uint64_t end_of(const Build& build, std::uint64_t start) {
  const auto next = build.names.upper_bound(start);
  return next == build.names.end() ? start + 0x1000 : next->first;
}

// Where a jump inside its function lands in B: where the map gives B's
// function and its code has A's shape (the same instruction at every
// offset), the jump is at its offset in B and lands at its target's.
std::optional<std::uint64_t> local_target(const Listing& listing_a, const Listing& listing_b, const Build& a,
                                          const Build& b, std::uint64_t start_a, std::optional<std::uint64_t> start_b,
                                          std::uint64_t jump, std::uint64_t target) {
  if (!start_b) return std::nullopt;
  if (code_shape(listing_a, start_a, end_of(a, start_a)) != code_shape(listing_b, *start_b, end_of(b, *start_b))) {
    return std::nullopt;
  }
  const auto there = listing_b.find(image_base + *start_b + (jump - start_a));
  const std::uint64_t landing = image_base + *start_b + (target - start_a);
  return there != listing_b.end() && there->second.branch == landing ? std::optional(landing - image_base)
                                                                     : std::nullopt;
}

// Every site of A's generated functions: each function's start, and each
// RIP-relative, `[reg+disp]` and direct call or jump instruction.
std::vector<Site> sites_of(const Scratch& scratch, const Client& c, const Build& a, const Build& b,
                           Unjudged& unjudged) {
  const Listing listing = objdump_listing(scratch, a.exe);
  const Listing listing_b = objdump_listing(scratch, b.exe);
  // A field through a register; the frame's slots (rsp, rbp) are no field.
  const std::regex displacement(R"(\[(r[a-z0-9]+|e[a-z]+)[^\]]*[+-]0x([0-9a-f]+)\])");
  const std::regex frame(R"(\[(rsp|rbp|esp|ebp)[+\]-])");
  const std::regex rip_target(R"(\[rip[+-]0x[0-9a-f]+\].*# 0x([0-9a-f]+))");
  std::vector<Site> out;
  for (auto f = a.names.begin(); f != a.names.end(); ++f) {
    const auto shape = c.shape_of.find(f->second);
    if (shape == c.shape_of.end()) continue;
    const std::uint64_t end = end_of(a, f->first);
    const std::optional<std::uint64_t> start_b = carried(c, a, b, f->first);
    out.push_back({f->second, shape->second, "instruction", "start", f->first, start_b, false,
                   c.gone.contains(f->second)});
    for (auto i = listing.lower_bound(image_base + f->first); i != listing.end() && i->first < image_base + end;
         ++i) {
      const std::string& text = i->second.text;
      if (is_padding(text)) continue;
      const std::uint64_t rva = i->first - image_base;
      std::smatch m;
      if (std::regex_search(text, m, rip_target)) {
        const std::uint64_t target = std::stoull(m[1].str(), nullptr, 16) - image_base;
        out.push_back({f->second, shape->second, "rip", text, rva, carried(c, a, b, target)});
      } else if (std::regex_search(text, m, displacement)) {
        // The field's offset in B, where the displacement is a field's.
        std::optional<std::uint64_t> moved;
        const auto fields = c.field_offsets.find(f->second);
        if (fields != c.field_offsets.end() && !std::regex_search(text, frame)) {
          const auto field = fields->second.find(static_cast<std::uint32_t>(std::stoull(m[2].str(), nullptr, 16)));
          if (field != fields->second.end()) moved = field->second;
        }
        if (!moved) {
          ++unjudged["displacement of no field"];
          continue;
        }
        out.push_back({f->second, shape->second, "displacement", text, rva, moved});
      }
      if (i->second.branch) {
        const std::uint64_t target = *i->second.branch - image_base;
        const auto callee = a.names.find(target);
        if (callee == a.names.end()) {
          if (target < f->first || target >= end) {
            ++unjudged["branch to no function"];
            continue;
          }
          const std::optional<std::uint64_t> landing =
              local_target(listing, listing_b, a, b, f->first, start_b, rva, target);
          if (!landing) {
            ++unjudged["local jump in a function B reshaped"];
            continue;
          }
          out.push_back({f->second, shape->second, "branch", text, rva, landing, true});
          continue;
        }
        // A call of a name A folded onto its callee reaches, in B, the
        // function the caller's source names.
        const auto apart = c.calls_in_b.find(f->second);
        const std::optional<std::uint64_t> truth =
            apart != c.calls_in_b.end() && b.symbols.contains(apart->second)
                ? std::optional(b.symbols.at(apart->second))
                : carried(c, a, b, callee->first);
        out.push_back({f->second, shape->second, "branch", text, rva, truth, false, c.gone.contains(callee->second)});
      }
    }
  }
  std::erase_if(out, [&](const Site& s) {
    if (s.truth || s.gone) return false;
    ++unjudged[s.kind + " the maps cannot carry"];
    return true;
  });
  return out;
}

// What an `analyze anchor` refused with: its first issue, else its code.
std::string anchor_refusal_of(const json::Value& answer) {
  const json::Value* issues = json_at(answer, {"error", "details", "issues"});
  if (issues != nullptr && issues->is_array() && !issues->as_array().empty()) {
    return json_text_at(issues->as_array().front(), {"code"});
  }
  return error_code_of(answer);
}

// The method file of a site anchored as the skill teaches, or why none.
struct Anchored {
  std::string method;
  std::string refusal;
};

Anchored anchor(const Scratch& scratch, const fs::path& exe, const Site& site, const fs::path& out) {
  const auto attempt = [&](std::size_t window) {
    return run_json(scratch, {"analyze", "anchor", "--exe", exe.string(), "--build", "demo@1", "--product", "demo",
                              "--rva", hex(site.rva), "--instructions", std::to_string(window), "--at", "0",
                              "--kind", site.kind, "--id", out.stem().string(), "--out", out.string(), "--json"});
  };
  std::string refusal;
  for (std::size_t window : windows) {
    json::Value answer = attempt(window);
    if (const json::Value* kept = json_at(answer, {"error", "details", "retained"});
        kept != nullptr && kept->is_u64() && kept->as_u64() > 0 &&
        json_text_at(answer, {"error", "details", "option"}) == "--instructions") {
      answer = attempt(kept->as_u64());  // the window ran past the function
    }
    if (error_code_of(answer) == "none") return {out.string(), {}};
    refusal = anchor_refusal_of(answer);
    const json::Value* competing = json_at(answer, {"error", "details", "competingWindows"});
    if (competing == nullptr || !competing->is_u64() || competing->as_u64() < 2) break;
  }
  return {{}, refusal};
}

std::optional<std::uint64_t> answer_of(const json::Value& value) {
  const json::Value* text = json_at(value, {"value"});
  if (text != nullptr && text->is_string()) {
    const auto parsed = parse_unsigned_text(text->as_string());
    if (parsed) return *parsed;
  }
  const json::Value* rva = json_at(value, {"rva"});
  return rva != nullptr && rva->is_u64() ? std::optional(rva->as_u64()) : std::nullopt;
}

// The counts of one kind of site.
struct Counts {
  std::size_t sites = 0, right = 0, wrong = 0;
  std::map<std::string, std::size_t> refused;  // by the code of the refusal
  std::size_t refusals() const {
    std::size_t n = 0;
    for (const auto& [code, k] : refused) n += k;
    return n;
  }
};

// A line per kind for the table `make truth` prints, to the file
// KELBRIN_TRUTH_TABLE names: pair, selection, right, refused, wrong, and 0
// answers the names cannot judge.
void table_line(const std::string& build, const std::string& kind, const Counts& k) {
  const char* table = std::getenv("KELBRIN_TRUTH_TABLE");
  if (table == nullptr || *table == 0) return;
  std::ofstream out(table, std::ios::app);
  // Short enough for the table's pair column.
  const std::string shown = kind == "instruction"    ? "start"
                            : kind == "displacement" ? "field"
                            : kind == "local jump"   ? "local"
                                                     : kind;
  out << build << " " << shown << "\tsweep\t" << k.right << '\t' << k.refusals() << '\t' << k.wrong
      << "\t0\n";
}

struct SweepCase {
  std::uint32_t seed;
  const Compiler* compiler;
  const char* level;
  // The builds' name in the table (gcc's are the sweep's first rows).
  std::string build() const { return (compiler == &gcc ? std::string("gen") : compiler->name) + " " + level; }
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << "seed " << c.seed << " " << c.build(); }

class GeneratedClientSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(GeneratedClientSweep, EveryAnchorIsRightOrRefused) {
  const SweepCase& sweep = GetParam();
  const std::uint32_t seed = sweep.seed;
  const std::string level = sweep.level, build = sweep.build();
  if (!seed_runs(seed)) GTEST_SKIP() << "a seed of make truth (KELBRIN_SWEEP_SEEDS=" << seed << " runs it)";
  if (!available(*sweep.compiler)) GTEST_SKIP() << sweep.compiler->missing;
  if (!objdump_available()) GTEST_SKIP() << "objdump (binutils) is not installed";
  const Client client = generated::generate(seed);
  Scratch main;
  std::string why;
  Build a = compile(*sweep.compiler, main.dir() / "a", client.source_a, level, why);
  ASSERT_FALSE(a.exe.empty()) << "A does not build: " << why;
  const Build b = compile(*sweep.compiler, main.dir() / "b", client.source_b, level, why);
  ASSERT_FALSE(b.exe.empty()) << "B does not build: " << why;

  // An address A's source gave two names holds the code of the one it was
  // folded onto.
  for (const auto& [alias, target] : client.folded) {
    ASSERT_EQ(a.symbols.at(alias), a.symbols.at(target)) << alias << " is not folded onto " << target << " in A";
    a.names[a.symbols.at(target)] = target;
  }
  Unjudged unjudged;
  const std::vector<Site> sites = sites_of(main, client, a, b, unjudged);
  ASSERT_FALSE(sites.empty());

  // Anchored on A, `parallel_runs` at a time, in one home.
  fs::create_directories(main.dir() / "methods");
  std::vector<Anchored> anchored(sites.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < parallel_runs; ++t) {
    threads.emplace_back([&] {
      Scratch scratch;
      scratch.set_home(main.home());
      for (std::size_t i = next++; i < sites.size(); i = next++) {
        anchored[i] = anchor(scratch, a.exe, sites[i], main.dir() / "methods" / ("m" + std::to_string(i) + ".json"));
      }
    });
  }
  for (std::thread& t : threads) t.join();

  // The methods in one recipe, saved on A and migrated to B.
  json::Array methods;
  for (const Anchored& m : anchored) {
    if (!m.method.empty()) methods.push_back(json::parse_json(file_bytes(m.method)).value_or(json::Value()));
  }
  std::map<std::string, Counts> counts, by_shape;
  std::vector<std::string> wrong;
  const bool any = !methods.empty();
  if (any) {
    main.write("sweep.json", json::to_pretty_string(json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                                                       {"id", json::Value("sweep")},
                                                                       {"methods", json::Value(std::move(methods))}})));
    const json::Value saved = run_json(main, {"recipes", "save", "--input", "sweep.json", "--exe", a.exe.string(),
                                              "--build", "demo@1", "--product", "demo", "--json"});
    ASSERT_EQ(error_code_of(saved), "none") << json::to_compact_string(saved);
  }
  const json::Value migrated =
      !any ? json::Value()
                       : run_json(main, {"recipes", "migrate", "sweep", "--target-exe", b.exe.string(),
                                         "--target-build", "demo@2", "--product", "demo", "--json"});
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const Site& s = sites[i];
    Counts& k = counts[s.counted_as()];
    Counts& by = by_shape[s.shape];
    ++k.sites, ++by.sites;
    if (anchored[i].method.empty()) {
      ++k.refused["anchor " + anchored[i].refusal], ++by.refused["anchor"];
      continue;
    }
    const json::Value* result = json_at(migrated, {"data", "steps", "sweep:m" + std::to_string(i), "result"});
    ASSERT_NE(result, nullptr) << "m" << i << " not migrated: " << json::to_compact_string(migrated);
    const std::string code = json_text_at(*result, {"code"});
    if (code != "TARGET_LOCATED") {
      const json::Value* issues = json_at(*result, {"issues"});
      const std::string issue = issues != nullptr && issues->is_array() && !issues->as_array().empty()
                                    ? " " + json_text_at(issues->as_array().front(), {"code"})
                                    : std::string();
      ++k.refused["migrate " + code + issue], ++by.refused["migrate"];
      continue;
    }
    const json::Value* value = json_at(*result, {"value"});
    const std::uint64_t none = ~std::uint64_t{0};
    const std::uint64_t got = value != nullptr ? answer_of(*value).value_or(none) : none;
    const std::optional<std::uint64_t> answer = got != none ? std::optional(got) : std::nullopt;
    if (!s.gone && answer == s.truth) {
      ++k.right, ++by.right;
      continue;
    }
    ++k.wrong, ++by.wrong;
    const auto there = answer ? b.names.find(got) : b.names.end();
    wrong.push_back("seed " + std::to_string(seed) + " " + build + ", " + s.shape + ", " + s.function + " at " +
                    hex(s.rva) + " `" + s.text + "` (" + s.counted_as() + "): answered " +
                    (answer ? hex(got) : std::string("nothing")) +
                    (there != b.names.end() ? " (" + there->second + ")" : std::string()) + ", the truth " +
                    truth_text(s, b) + "; method " +
                    json::to_compact_string(json::parse_json(file_bytes(anchored[i].method)).value_or(json::Value())));
  }
  std::cout << "sweep seed " << seed << " " << build << ": " << sites.size() << " sites\n";
  for (const auto& [kind, k] : counts) {
    std::cout << "  " << kind << ": " << k.sites << " sites, right " << k.right << ", refused " << k.refusals()
              << ", wrong " << k.wrong << " (";
    bool first = true;
    for (const auto& [code, n] : k.refused) std::cout << (first ? "" : ", ") << code << " " << n, first = false;
    std::cout << ")\n";
    table_line(build, kind, k);
  }
  for (const auto& [shape, k] : by_shape) {
    std::cout << "  " << shape << ": " << k.sites << " sites, right " << k.right << ", refused " << k.refusals()
              << ", wrong " << k.wrong << "\n";
  }
  for (const auto& [why_not, n] : unjudged) std::cout << "  not anchored, no truth: " << why_not << " " << n << "\n";

  // Every `alone_stride`-th anchored method also resolved alone on B, in the
  // home that keeps A: complete only at the truth's place.
  std::vector<std::size_t> alone;
  for (std::size_t i = 0, n = 0; i < sites.size(); ++i) {
    if (!anchored[i].method.empty() && n++ % alone_stride == 0) alone.push_back(i);
  }
  std::size_t alone_right = 0, alone_refused = 0;
  for (std::size_t i : alone) {
    const json::Value resolved = run_json(main, {"analyze", "resolve", "--method", anchored[i].method, "--exe",
                                                 b.exe.string(), "--build", "demo@2", "--product", "demo", "--json"});
    const json::Value* value = json_at(resolved, {"value"});
    const std::optional<std::uint64_t> answer =
        json_true_at(resolved, {"complete"}) && value != nullptr ? answer_of(*value) : std::nullopt;
    if (!answer) {
      ++alone_refused;
    } else if (!sites[i].gone && answer == sites[i].truth) {
      ++alone_right;
    } else {
      wrong.push_back("alone: " + sites[i].shape + ", " + sites[i].function + " at " + hex(sites[i].rva) + " (" +
                      sites[i].counted_as() + "): answered " + hex(answer.value_or(0)) + ", the truth " +
                      truth_text(sites[i], b));
    }
  }
  std::cout << "  resolved alone: " << alone.size() << ", right " << alone_right << ", refused " << alone_refused
            << "\n";
  for (const std::string& w : wrong) std::cout << "  wrong: " << w << "\n";
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  std::size_t right = 0;
  for (const auto& [kind, k] : counts) right += k.right;
  EXPECT_GT(right, 0u) << "every site refused: the sweep judges nothing";
}

std::vector<SweepCase> sweep_cases() {
  std::vector<SweepCase> out;
  for (std::uint32_t seed = 1; seed <= max_seeds; ++seed) {
    for (const Compiler* compiler : {&gcc, &clang}) {
      for (const char* level : {"-O2", "-Os"}) out.push_back({seed, compiler, level});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedClientSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           const std::string compiler =
                               info.param.compiler == &gcc ? "" : std::string(info.param.compiler->name) + "_";
                           return "seed" + std::to_string(info.param.seed) + "_" + compiler + (info.param.level + 1);
                         });

}  // namespace
}  // namespace kelbrin::e2e::generated_sweep
