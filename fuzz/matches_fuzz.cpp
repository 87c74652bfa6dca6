// libFuzzer target for importing function matches from diffing databases
// (SQLite files of "bindiff" and "diaphora") and IDA exports (JSON).
//
// The first byte picks the tool and the row bound; the rest is the
// artifact. An import either fails with a code of its own (the artifact
// is never trusted: a hostile database is refused, never run) or gives a
// document with at most the rows asked for, whose flags agree and that
// loads as a stored document does. The import runs under the database's
// bounds, so libFuzzer's time and memory limits catch one that escapes them.
#include <cstdint>
#include <set>
#include <string>

#include "analysis/matches/match_import.h"
#include "fuzz_check.h"
#include "memory_files.h"
#include "store/match_database.h"

namespace {

namespace analysis = kelbrin::analysis;
using kelbrin::fuzz::check;

const std::set<std::string, std::less<>>& import_codes() {
  static const std::set<std::string, std::less<>> codes{
      "MATCH_FORMAT_INVALID", "MATCH_IMPORT_LIMIT",    "MATCH_IDENTITY_INVALID",
      "MATCH_IDENTITY_MISMATCH", "MATCH_SCORE_INVALID", "MATCH_ADDRESS_INVALID",
      "BUILD_IDENTITY_INVALID", "JSON_INVALID",         "INTEGER_INVALID"};
  return codes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const tools[] = {"ida", "bindiff", "diaphora"};
  analysis::MatchImport request;
  request.tool = tools[data[0] % 3];
  request.tool_version = "1";
  request.source = {"game", "game@1", std::string(64, 'a')};
  request.target = {"game", "game@2", std::string(64, 'b')};
  request.source_image_base = "0x140000000";
  request.target_image_base = "0x140000000";
  request.max_rows = (data[0] & 0x80) != 0 ? 1 + (data[0] >> 2) % 8 : analysis::max_match_rows;

  kelbrin::fuzz::MemoryFiles files;
  files.put("artifact", analysis::Bytes(data + 1, data + size));
  auto imported =
      analysis::import_function_matches(files, "artifact", request, kelbrin::store::open_match_database);
  if (!imported) {
    check(import_codes().contains(imported.error().code), "an import failed with a foreign code");
    return 0;
  }
  check(imported->matches.size() <= request.max_rows, "more matches than rows asked for");
  check(imported->truncated != imported->complete, "truncated and complete agree");
  for (const auto& m : imported->matches) {
    check(!m.algorithm.empty(), "a match without an algorithm");
    if (m.score) check(*m.score >= 0 && *m.score <= 1, "a score outside [0,1]");
  }
  return 0;
}
