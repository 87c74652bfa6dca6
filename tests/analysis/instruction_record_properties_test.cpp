// The generic record checks over the records of decoded instructions, the
// instruction index, inspection windows, content searches and code
// cross-references.
#include "analysis/code_xref.h"
#include "analysis/content_search.h"
#include "analysis/instruction_index.h"
#include "analysis/instruction_window.h"
#include "analysis/x86_decoder.h"
#include "support/record_properties.h"

namespace kelbrin::analysis {
namespace {

using namespace json_records;

KELBRIN_RECORD_PROPERTIES(InstructionRecords, &decoded_operand_record(),
                          &decoded_instruction_record(), &pdata_function_record(),
                          &index_instruction_record(), &analysis_issue_record(),
                          &analysis_index_record(), &inspection_result_record(),
                          &content_hit_record(), &content_search_result_record(),
                          &code_reference_record(), &xref_search_result_record())

}  // namespace
}  // namespace kelbrin::analysis
