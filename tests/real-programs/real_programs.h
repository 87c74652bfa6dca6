// The real Windows programs of tests/real-programs/manifest, as
// scripts/fetch-real-programs left them in the machine's cache, and small
// readers of their tables that serve as the tests' truth (never kelbrin's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyze_e2e_support.h"
#include "platform/mapped_file.h"

namespace kelbrin::real_programs {

/// The fetched file of `package@version`, its digest checked against the
/// manifest; empty with `why` set (the fetch script's reason where it gave
/// one) when it is not there. Where the manifest lists several files of the
/// package, `file` picks the one whose name starts with it (empty: the first).
std::filesystem::path program_file(std::string_view package, std::string_view version,
                                   std::string& why, std::string_view file = {});

/// The program whose answers the truth runs judge: KELBRIN_TRUTH_BIN, else
/// the optimised build the test tree makes for them.
std::string judged_program();

/// The SHA-256 of a file, read in one piece.
std::string file_digest(const std::filesystem::path& path);

/// A function of the exception table (`.pdata`): [begin, end) RVAs.
struct PdataFunction {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  friend bool operator==(const PdataFunction&, const PdataFunction&) = default;
};

/// The bits of a PE32+ file the tests compare: image base, data directories
/// and section table, read straight from the headers.
struct PeFile {
  std::shared_ptr<const platform::MappedFile> mapping;
  std::string_view bytes;  // the file's, in `mapping` (empty where it cannot be read)
  std::uint64_t image_base = 0;
  std::vector<e2e::PeSection> sections;
  std::uint32_t export_rva = 0, export_size = 0, pdata_rva = 0, pdata_size = 0;

  /// The file offset of `rva`, or npos when no section's file bytes hold it.
  std::size_t offset_of(std::uint64_t rva) const;
  std::uint32_t u32_at_rva(std::uint64_t rva) const;
};
PeFile read_pe(const std::filesystem::path& path);

/// `.pdata` in table order.
std::vector<PdataFunction> pdata_functions(const PeFile& pe);

/// Function names → RVA. The names view the file's bytes: they live as long
/// as the PeFile's mapping (a test process holds a hundred thousand of them,
/// each a string of its own was most of its time under the sanitizers).
using Names = std::map<std::string_view, std::uint32_t>;

/// Named exports that are code in the image (forwarders left out).
Names named_exports(const PeFile& pe);
/// Bytes of a function that only forwards its call to another: a frame,
/// one call or jump, the return (MSVC's `push rbx; sub rsp; mov rbx,rcx;
/// call body; mov rax,rbx; ...; ret` is 23).
inline constexpr std::uint32_t max_forwarder_bytes = 32;

/// Whether the function at `named` (its `.pdata` extent, else
/// `max_forwarder_bytes`) is a forwarder to `body`: at most
/// `max_forwarder_bytes` long, holding a `call` or `jmp` rel32 to `body`,
/// and no other place in the executable sections calls or jumps there.
/// Bytes are not decoded, so a 0xe8 or 0xe9 inside another instruction can
/// count as a site.
bool forwards_to(const PeFile& pe, std::uint32_t named, std::uint32_t body);

/// A direct call (`call rel32`) in a function: the call's RVA and where it
/// goes.
struct DirectCall {
  std::uint32_t site = 0;
  std::uint32_t to = 0;
};

/// The `call rel32` of [begin, end) in `pe` whose target is one of
/// `starts` (the function starts a caller may call), in address order.
/// Bytes are not decoded: an 0xe8 inside another instruction counts only
/// where its four bytes after happen to reach such a start.
std::vector<DirectCall> direct_calls(const PeFile& pe, std::uint32_t begin, std::uint32_t end,
                                     const std::map<std::uint32_t, std::string_view>& starts);

/// A Go program's functions from its pclntab (present even when the
/// symbol table is stripped); empty when none is found. A name given to
/// several functions names none of them.
Names go_functions(const PeFile& pe);

/// The file bytes [begin, end) of the names in Go's function table, or
/// none where no table is found.
std::optional<std::pair<std::size_t, std::size_t>> go_name_table(const PeFile& pe);

/// A Go name the compiler numbers by position ("pkg.map.init.1",
/// "pkg.F.func2"): the same name can be other code in another build (a map
/// initialiser added before it shifts the numbers), so it is no truth.
bool positional_go_name(std::string_view name);

/// Every name of a build: exports, or Go's function table.
Names every_name(const PeFile& pe, bool go);

/// The names that serve as truth: positional Go names left out, and names
/// whose address another of them shares (folded or aliased code).
Names truth_names(const Names& every, bool go);

/// A copy of `pe` without the names the truth judges by, as a stripped
/// client has none: the export directory's entry cleared and, for Go
/// (`go`), the function table's names zeroed. Empty with `why` set where
/// that cannot be done.
std::string withheld_copy(const PeFile& pe, bool go, std::string& why);

/// How the names judge a pair of functions the matching made.
enum class PairVerdict : std::uint8_t {
  unnamed,      // either function has no name: not weighed
  right,        // a name both carry
  renamed,      // a name the target lacks with one the source lacks, or a Go receiver changed
  wrong,        // other names
  to_new_name,  // wrong, the partner's names all new in the target (a body moved under a new name)
};

/// Judges matched pairs by the names of the two builds (folded names kept:
/// a function of several names is judged by any of them).
class PairJudge {
 public:
  PairJudge(const PeFile& from, const PeFile& to, bool go);
  PairVerdict judge(std::uint32_t source, std::uint32_t target) const;
  /// "names (0x…) -> names (0x…)", "[to a new name] " before where so.
  std::string describe(std::uint32_t source, std::uint32_t target) const;

  Names every_from, every_to;

 private:
  bool go_;
  std::map<std::uint32_t, std::set<std::string_view>> named_from_, named_to_;  // start -> truth names
};

}  // namespace kelbrin::real_programs
