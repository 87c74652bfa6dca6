// The generic record checks over every store record.
#include "store/locator_values.h"
#include "store/operations.h"
#include "store/recipe_document.h"
#include "store/recipe_manifest.h"
#include "store/records.h"
#include "store/save_request.h"
#include "store/store_values.h"
#include "support/record_properties.h"

namespace kelbrin::store {
namespace {

// The list is kept by hand: a record whose accessor is not named in such a list gets none of the
// generic checks, so a new store record has to be added. The storage usage records have their own
// list in store_selection_test.cpp.
KELBRIN_RECORD_PROPERTIES(StoreRecords, &stored_record_record(), &persistent_operation_record(),
                          &save_outcome_record(), &revision_summary_record(), &integrity_report_record(),
                          &recipe_document_record(), &recipe_manifest_record(), &save_request_record(),
                          &located_value_in_store_record())

}  // namespace
}  // namespace kelbrin::store
