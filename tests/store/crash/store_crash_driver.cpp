// Runs one store mutation on a home named on the command line, so that a
// test can run it as a child process and kill it at a chosen file call
// (KELBRIN_TEST_KILL_AT). Prints the number of mutating calls it made.
//
//   store_crash_driver save <home> <request.json>
//   store_crash_driver reindex <home>
//   store_crash_driver delete <home> <recipe id> <revision>
//   store_crash_driver finalize <home> <recipe id>
//   store_crash_driver save-finalized <home> <request.json>
//   store_crash_driver save-staged <home> <request.json>  (the executable
//     staged first, as "recipes save" does while it learns its digest)
#include <cstdio>
#include <string>
#include <string_view>

#include "analysis/verified_digests.h"
#include "json/reader.h"
#include "platform/file_hooks.h"
#include "recipes/binary_finalization.h"
#include "store/deletion.h"
#include "store/recipe_save.h"
#include "store/staged_sources.h"
#include "store/reindex.h"
#include "store/store.h"
#include "store/store_files.h"

namespace {

using namespace kelbrin;

Result<void> run(int argc, char** argv) {
  if (argc < 3) return fail("USAGE", "store_crash_driver save|save-staged|save-finalized|reindex|delete|finalize <home> ...");
  std::string_view command = argv[1];
  KELBRIN_TRY(store::Store store, store::open_store(argv[2]));
  if (command == "save-finalized") {
    recipes::install_publication_finalizer();
    command = "save";
  }
  if (command == "finalize" && argc == 4) {
    KELBRIN_CHECK(recipes::finalize_binary_recipe(store, argv[3], std::nullopt));
    return {};
  }
  if ((command == "save" || command == "save-staged") && argc == 4) {
    KELBRIN_TRY(json::Value value, store::read_bounded_json_file(argv[3]));
    auto request = store::save_request_from_value(std::move(value));
    if (!request) return fail(json::error_from_json(request.error()));
    store::VerifiedDigests digests;
    store::StagedSources staged;
    if (command == "save-staged" && request->executable) {
      const std::u8string path = request->executable->u8string();
      KELBRIN_CHECK(staged.stage(store, std::string(path.begin(), path.end()), digests));
    }
    KELBRIN_CHECK(store::save_recipe(store, std::move(*request), &digests, &staged));
    return {};
  }
  if (command == "reindex" && argc == 3) {
    KELBRIN_CHECK(store::reindex_store(store));
    return {};
  }
  if (command == "delete" && argc == 5) return store::delete_recipe_revision(store, argv[3], argv[4]);
  return fail("USAGE", "unknown command or arguments");
}

}  // namespace

int main(int argc, char** argv) {
  Result<void> result = run(argc, argv);
  std::printf("%llu\n", static_cast<unsigned long long>(platform::mutating_file_call_count()));
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", result.error().code.c_str(), result.error().message.c_str());
    return 1;
  }
  return 0;
}
