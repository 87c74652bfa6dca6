// The generic record checks over the records of analysis inputs, address
// maps and corroboration.
#include "analysis/address_map.h"
#include "analysis/analysis_image.h"
#include "analysis/corroboration.h"
#include "analysis/coverage.h"
#include "support/record_properties.h"

namespace kelbrin::analysis {
namespace {

using namespace json_records;

KELBRIN_RECORD_PROPERTIES(AnalysisInputRecords, &analysis_source_record(),
                          &module_name_sha_record(), &coverage_report_record(),
                          &comparison_window_record(), &corroboration_record(), &map_point_record(),
                          &base_capture_record(), &runtime_base_source_record(),
                          &address_map_record())
KELBRIN_UNION_PROPERTIES(AnalysisInputUnions, &load_rule_union())

}  // namespace
}  // namespace kelbrin::analysis
