/*
 * Maps a SaveRequest to and from JSON through one record description. Reading and writing share
 * its field list, so a member added to the struct is carried only once it is listed there too.
 */
#include "store/save_request.h"

#include "json/record.h"

namespace kelbrin::store {

const json::Record<SaveRequest>& save_request_record() {
  using namespace json;
  using S = SaveRequest;
  // Built once, on the first call, and shared by later ones, so callers may keep the returned
  // reference instead of copying the record.
  static const auto r = record<S>(
      "SaveRequest", unknown_keys::refuse,
      field("operationId", &S::operationId, codec::optional(codec::text), presence::defaulted_optional,
            write_rule::null_if_absent),
      field("recipe", &S::recipe, recipe_document_record()),
      field("build", &S::build, build_identity_record()),
      field("executable", &S::executable, codec::optional(codec::path), presence::defaulted_optional,
            write_rule::null_if_absent),
      field("files", &S::files, codec::list(asset_input_record()), presence::defaulted),
      field("modules", &S::modules, codec::list(module_input_record()), presence::defaulted));
  return r;
}

json::ReadResult<SaveRequest> save_request_from_value(json::Value value) {
  return json::read_value(save_request_record(), std::move(value));
}

json::ReadResult<json::Value> save_request_to_value(const SaveRequest& request) {
  return json::write_checked(save_request_record(), request);
}

}  // namespace kelbrin::store
