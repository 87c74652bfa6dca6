// The generic record checks over every runtime record and union.
#include "runtime/memory_records.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/operation_results.h"
#include "runtime/process_records.h"
#include "runtime/read_explanation_document.h"
#include "runtime/recorded_event.h"
#include "runtime/structured/snapshot_document.h"
#include "runtime/structured/structured_plan_form.h"
#include "runtime/value_scan_document.h"
#include "support/record_properties.h"

namespace kelbrin::runtime {
namespace {

// Takes the address of what each listed accessor returns and hands the addresses to two macros,
// one for records and one for unions, so the same generic checks cover them under the suite names
// RuntimeRecords and RuntimeUnions. Taking an address this way needs accessors that return a
// reference, and the descriptors must live as long as the checks use them. A descriptor is covered
// here only if it appears in a list, so a new record or union has to be added by hand. Entries
// from the nested structured namespace need the qualifier; the other structured entries are found
// directly in runtime.
KELBRIN_RECORD_PROPERTIES(RuntimeRecords, &process_identity_record(), &module_record(),
                          &region_fields_record(), &region_report_record(), &read_result_record(),
                          &coverage_record(), &recorded_event_record(), &recording_record(),
                          &snapshot_record(), &value_candidate_record(), &value_scan_record(),
                          &explanation_step_record(), &explanation_evidence_record(),
                          &explanation_missing_record(), &read_explanation_record(),
                          &snapshot_difference_record(), &pointer_search_result_record(),
                          &read_usage_record(), &process_candidate_record(),
                          &structured_identity_record(), &structured_plan_record(),
                          &structured_field_record(), &structured_key_record(),
                          &structured::structured_issue_record(),
                          &structured::structured_source_record(),
                          &structured::structured_interpretation_record(),
                          &structured::structured_object_record(),
                          &structured::structured_item_record(),
                          &structured::structured_collection_record(),
                          &structured::structured_snapshot_record())

KELBRIN_UNION_PROPERTIES(RuntimeUnions, &structured_address_union(), &structured_count_union(),
                         &structured_storage_union())

}  // namespace
}  // namespace kelbrin::runtime
