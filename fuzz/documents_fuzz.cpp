// libFuzzer target for the recipe, manifest and locator documents.
//
// The input is read as JSON and handed to each reader. A locator that
// loads writes back to a document that loads to the same method; a recipe
// and a manifest that read write back to values that read to the same
// record, and the full checks of each either pass or fail with a code.
#include <cstdint>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_method.h"
#include "fuzz_check.h"
#include "json/reader.h"
#include "json/record.h"
#include "store/recipe_document.h"
#include "store/recipe_manifest.h"

namespace {

namespace analysis = kelbrin::analysis;
namespace store = kelbrin::store;
using kelbrin::fuzz::check;

void check_error(const kelbrin::Result<void>& r) {
  if (!r) check(!r.error().code.empty() && !r.error().message.empty(), "an error without a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = kelbrin::json::parse_json_bytes(kelbrin::fuzz::text_of(data, size));
  if (!value) return 0;

  if (auto method = analysis::load_locator(*value)) {
    auto again = analysis::load_locator(analysis::locator_method_to_value(*method));
    check(again && *again == *method, "a written locator loads to another method");
  }

  check_error(store::check_recipe_document(*value));
  if (auto recipe = kelbrin::json::read(store::recipe_document_record(), *value)) {
    check_error(store::validate_recipe_document(*recipe));
    auto again = kelbrin::json::read(store::recipe_document_record(),
                                     store::recipe_document_to_value(*recipe));
    check(again && *again == *recipe, "a written recipe reads to another recipe");
  }

  check_error(store::check_recipe_manifest_document(*value));
  if (auto manifest = kelbrin::json::read(store::recipe_manifest_record(), *value)) {
    check_error(store::validate_recipe_manifest(*manifest));
    check_error(store::verify_manifest_revision(*manifest));
    auto again = kelbrin::json::read(store::recipe_manifest_record(),
                                     store::recipe_manifest_to_value(*manifest));
    check(again && *again == *manifest, "a written manifest reads to another manifest");
  }
  return 0;
}
