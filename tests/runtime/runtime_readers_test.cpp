// The readers of runtime records and memory documents: what they accept,
// how they write it back, and the exact refusal texts.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/memory_document_readers.h"
#include "runtime/memory_records.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/operation_results.h"
#include "runtime/process_records.h"
#include "runtime/read_explanation_document.h"
#include "runtime/recorded_event.h"
#include "runtime/runtime_address.h"
#include "runtime/value_scan_document.h"

namespace kelbrin::runtime {
namespace {

using json::Value;
using Reader = std::function<std::string(Value)>;

using testing::parse;

// "ok <written back>" or "error <refusal>".
template <class T, class W>
Reader reader(json::ReadResult<T> (*read)(Value), W write) {
  // The lambda keeps both callables by value, since it outlives this call inside the map of
  // `readers`. `T` comes from the read function's type, so a writer that does not take the record
  // being read fails to compile.
  return [read, write](Value v) -> std::string {
    // The value is handed over to the reader, so what is written back can come only from the
    // record and not from the input.
    auto r = read(std::move(v));
    // `reason` is the refusal text alone. The last test covers the error with code JSON_INVALID
    // that `json::read` makes of such a text.
    if (!r) return "error " + r.error().reason;
    // Writing back shows what the record kept: defaults appear and unknown members are gone.
    // Members come out in alphabetical order and without spaces, whatever the input looked like,
    // and the expected texts have to follow this.
    return "ok " + json::to_compact_string(write(*r));
  };
}

// For records that have a writer for one item but are read as a list; the recorded events use it.
template <class T>
Value write_list(const std::vector<T>& items, Value (*one)(const T&)) {
  // An empty vector still gives an array, `[]`, and not null.
  json::Array out;
  for (const T& item : items) out.push_back(one(item));
  return Value(std::move(out));
}

// The names by which the cases pick their reader. Each entry pairs a read function with a writer
// for the same record, so one test loop serves them all.
const std::map<std::string, Reader>& readers() {
  // Built on the first call and kept for the rest of the run. Some writers fit as they are;
  // lambdas adapt the others. A region, for one, is written as a list of one element whose front
  // is then taken. An address may be read from a number or a string but is written as hex text, so
  // 4096 and "4096" both come back as "0x1000".
  static const std::map<std::string, Reader> r = {
      {"address", reader(&deserialize_exact_u64,
                         [](std::uint64_t v) { return runtime_hex_address_to_json(v); })},
      {"identity", reader(&process_identity_from_json, &runtime_process_identity_to_json)},
      {"module", reader(&module_from_json, &module_to_json)},
      {"modules", reader(&modules_from_json,
                         [](const std::vector<Module>& m) { return modules_into_json(m); })},
      {"error", reader(&runtime_error_from_json, &runtime_error_to_json)},
      {"region", reader(&region_from_json,
                        [](const Region& r) { return regions_to_json({r}).as_array().front(); })},
      {"regions", reader(&regions_from_json, &regions_to_json)},
      {"report", reader(&region_report_from_json, &region_report_to_json)},
      {"read", reader(&read_result_from_json, &read_result_to_json)},
      {"reads", reader(&cli_read_result_list_from_value, &read_results_to_json)},
      {"coverage", reader(&cli_coverage_list_from_value, &coverage_list_to_json)},
      {"candidates", reader(&cli_value_candidate_list_from_value,
                            [](const auto& c) {
                              // `value_candidate_record` describes one candidate; the list codec
                              // around it writes the array. Both fields are plain text at this
                              // level: the address "nothex" and the data "zz" are written back as
                              // they were.
                              return json::write(json::codec::list(value_candidate_record()), c);
                            })},
      {"snapshot", reader(&cli_memory_snapshot_from_value, &memory_snapshot_to_json)},
      {"scan", reader(&cli_value_scan_from_value, &runtime_value_scan_to_json)},
      {"events", reader(&cli_recorded_event_list_from_value,
                        [](const auto& e) { return write_list(e, &recorded_event_to_json); })},
      {"response", reader(&recorded_response_from_json, &runtime_result_to_json)},
      {"recording", reader(&cli_recording_from_value, &recording_to_json)},
      {"explanation", reader(&read_explanation_from_json, &read_explanation_to_json)},
      {"steps", reader(&explanation_steps_from_value,
                       [](const auto& s) {
                         // `field` may be missing from a step and is then written as null, so the
                         // written step in both accepted cases has nine members.
                         return json::write(json::codec::list(explanation_step_record()), s);
                       })},
      {"strings", reader(&explanation_string_list_from_value, &strings_to_json_array)},
      {"offsets", reader(&u64_list_from_json,
                         [](const std::vector<std::uint64_t>& v) {
                           // Offsets stay plain numbers in both directions: [0,16,4096] comes back
                           // unchanged, and the string "0x10", which an address would accept, is
                           // refused. -8 is refused as well, since the elements are unsigned.
                           return json::write(json::codec::list(json::codec::u64), v);
                         })},
  };
  return r;
}

// One input for one reader and the whole text it must produce. The cases share nothing but the
// constant strings below, so their order has no effect on the outcome.
struct Case {
  // A key of `readers`. A name that is not found there stops the test at once, so the cases after
  // it would not run.
  std::string reader;
  // JSON text, parsed before the reader sees it, so it must be well-formed even where a refusal is
  // expected. An address may be a number or a quoted integer: "4096", "0x1000" and "+4096" are the
  // same one. Spaces are not trimmed, so " 4096" is refused, and 18446744073709551616, one past
  // the largest value, is refused and not wrapped. Sizes and counts take plain integers only: "16"
  // and 1.5 are the wrong type, -1 the wrong value.
  std::string input;
  // "ok " and the value written back, or "error " and the refusal. Null needs care here. A null
  // `details` in an error and a null `error` in a read result count as missing and are not
  // written, while a coverage entry writes its missing error as null. A null `executablePath`,
  // `externalMarkers` or `readSizes` is refused, although each may be left out. The response
  // {"Ok":null} comes back as it is: a success whose answer is null.
  std::string outcome;
};

// A valid identity, module, snapshot and scan to build cases from.
const std::string id = R"({"pid":7,"instance":"7:1","alive":true})";
// `id` as written back. The two texts it leaves out appear as empty strings, and the members are
// in alphabetical order.
const std::string id_out =
    R"({"alive":true,"executablePath":"","executableSha256":"","instance":"7:1","pid":7})";
// Without the braces, so that a case can add a member before closing the object. It is built from
// `id`; strings at namespace scope in one file are initialized in the order of their definitions,
// so it has to stay below that one.
const std::string snap_members =
    R"("schema":"kelbrin.memory-snapshot.v2","process":)" + id +
    R"(,"coverage":[],"truncated":false,"nextAddress":"0x2000","atomic":false,"start":"0x1000","end":"0x2000","reads":[])";
// What both forms of the snapshot must give back, the object with an extra member and the array.
// Start, end and next address are strings in this record and are kept as given: another case has
// the start "4096" and even an empty end come back unchanged.
const std::string snap_out =
    R"({"atomic":false,"coverage":[],"end":"0x2000","nextAddress":"0x2000","process":)" + id_out +
    R"(,"reads":[],"schema":"kelbrin.memory-snapshot.v2","start":"0x1000","truncated":false})";
// The same snapshot by position: schema, process, coverage, truncated, next address, atomic,
// start, end, reads. This is the order of the record's fields, not the alphabetical one of the
// written object. The cases with eight and ten elements rely on there being nine.
const std::string snap_array =
    R"(["kelbrin.memory-snapshot.v2",)" + id + R"(,[],false,"0x2000",false,"0x1000","0x2000",[]])";
// Eleven elements, with the process in object form and the candidate as an array: a record inside
// another may use either form, whatever the outer one uses.
const std::string scan_array = R"(["kelbrin.value-scan.v2","0x1000","0x2000",4,0,)" + id +
                               R"(,"0x2000","u32",[["0x1000","01000000"]],[],false])";
// The candidate given as an array comes back as an object. `type` is kept as text, and the case
// with the type "nosuch" shows that the reader does not look it up; the same case has an alignment
// of 0 accepted.
const std::string scan_out =
    R"({"alignment":4,"end":"0x2000","gaps":[],"nextAddress":"0x2000","process":)" + id_out +
    R"(,"round":0,"schema":"kelbrin.value-scan.v2","start":"0x1000","truncated":false,"type":"u32","values":[{"address":"0x1000","dataHex":"01000000"}]})";
// The schema is left out so that a case can put its own in front or go without. `integerEncoding`
// must stay last: a case cuts the text at that member to make an object that lacks both, and
// anything placed behind it would be cut off too. The refusal then names `schema`, the earlier of
// the two missing fields.
const std::string expl_members =
    R"("subject":null,"result":1,"status":"proven","steps":[],"evidence":[],"rawEventRefs":[],"missing":[],"checks":[],"limits":"x","semanticProof":false,"integerEncoding":"exact-integers-as-strings")";

// What these cases pin down for objects: unknown members are ignored. Members are checked in
// alphabetical order, not as written, so {"truncated":"no","atomic":1} is refused for `atomic`. A
// wrong type is reported ahead of a missing field: {"atomic":0} brings no complaint about the
// schema. Of several missing fields the first in the record's own order is named: {"instance":"a"}
// lacks `pid` and `alive` and is refused for `pid`. Two names for one field, such as `base` and
// `baseAddress`, count as a duplicate.
const std::vector<Case>& cases() {
  // Arrays are read by position. Optional fields at the end may be left out, so [7,"7:1",true] is
  // a whole identity. An array that stops before a required field is refused with the position
  // reached and the full count; one that is too long is refused as expecting fewer elements. In a
  // region the three fields before the last have defaults, so [4096,4096] passes over positions 2
  // to 4 and is refused as length 5, where `readable` is missing, while [4096] is refused as
  // length 1.
  static const std::vector<Case> c = {
      // Address text and the exact unsigned reading.
      {"address", "0", "ok \"0x0\""},
      {"address", "18446744073709551615", "ok \"0xffffffffffffffff\""},
      {"address", "4096", "ok \"0x1000\""},
      {"address", "\"4096\"", "ok \"0x1000\""},
      {"address", "\"0x1000\"", "ok \"0x1000\""},
      {"address", "\"0X1000\"", "ok \"0x1000\""},
      {"address", "\"+4096\"", "ok \"0x1000\""},
      {"address", "\"0x+1000\"", "ok \"0x1000\""},
      {"address", "\"0x\"", "error INTEGER_INVALID: invalid unsigned integer: 0x"},
      {"address", "\"-1\"", "error INTEGER_INVALID: invalid unsigned integer: -1"},
      {"address", "\"1e3\"", "error INTEGER_INVALID: invalid unsigned integer: 1e3"},
      {"address", "\"18446744073709551616\"",
       "error INTEGER_INVALID: invalid unsigned integer: 18446744073709551616"},
      {"address", "\"\"", "error INTEGER_INVALID: invalid unsigned integer: "},
      {"address", "\" 4096\"", "error INTEGER_INVALID: invalid unsigned integer:  4096"},
      {"address", "\"4096 \"", "error INTEGER_INVALID: invalid unsigned integer: 4096 "},
      {"address", "4096.5", "error INTEGER_INVALID: expected unsigned integer or exact string"},
      {"address", "-1", "error INTEGER_INVALID: expected unsigned integer or exact string"},
      {"address", "null", "error INTEGER_INVALID: expected unsigned integer or exact string"},

      // Process identities.
      {"identity", R"({"pid":7,"instance":"7:1","alive":true,"note":"x"})", "ok " + id_out},
      {"identity", R"([7,"7:1",true])", "ok " + id_out},
      {"identity", R"([7,"7:1"])",
       "error invalid length 2, expected struct ProcessIdentity with 5 elements"},
      {"identity", R"({"pid":4294967296,"instance":"a","alive":true})",
       "error invalid value: integer `4294967296`, expected u32"},
      {"identity", R"({"pid":1.5,"instance":"a","alive":true})",
       "error invalid type: floating point `1.5`, expected u32"},
      {"identity", R"({"pid":1,"instance":"a","alive":true,"executablePath":null})",
       "error invalid type: null, expected a string"},
      {"identity", R"({"instance":"a"})", "error missing field `pid`"},
      {"identity", "null", "error invalid type: null, expected struct ProcessIdentity"},

      // Modules.
      {"module", R"(["Wow.exe","0x400000",4096])",
       R"(ok {"base":"0x400000","executableSha256":"","name":"Wow.exe","path":"","size":4096})"},
      {"module", R"({"name":"a","base":"4096","size":1})",
       R"(ok {"base":"0x1000","executableSha256":"","name":"a","path":"","size":1})"},
      {"module", R"({"name":"a","base":4096,"size":"4096"})",
       "error invalid type: string \"4096\", expected u64"},
      {"module", R"(["Wow.exe"])",
       "error invalid length 1, expected struct Module with 5 elements"},
      {"module", R"(["a","0x1",1,"p","h",6])",
       "error invalid length 6, expected fewer elements in array"},
      {"modules", R"({"a":1})", "error invalid type: map, expected a sequence"},
      {"modules", R"([{"name":"a","base":1,"size":1},{"name":"b","base":"x","size":1}])",
       "error INTEGER_INVALID: invalid unsigned integer: x"},

      // Errors.
      {"error", R"({"code":"C","message":"m","details":null})", R"(ok {"code":"C","message":"m"})"},
      {"error", R"({"code":"C","message":"m","details":{}})",
       R"(ok {"code":"C","details":{},"message":"m"})"},
      {"error", R"(["C","m"])", R"(ok {"code":"C","message":"m"})"},
      {"error", R"(["C"])", "error invalid length 1, expected struct Error with 3 elements"},

      // Regions, with the key aliases.
      {"region", R"({"baseAddress":"0x1000","regionSize":4096,"readable":true})",
       R"(ok {"base":"0x1000","kind":0,"protect":0,"readable":true,"size":4096,"state":0})"},
      {"region", R"({"base":4096,"baseAddress":4096,"size":1,"readable":true})",
       "error duplicate field `base`"},
      {"region", R"({"base":1,"regionSize":1,"size":1,"readable":true})",
       "error duplicate field `size`"},
      {"region", R"({"base":"x","baseAddress":1,"size":1,"readable":true})",
       "error INTEGER_INVALID: invalid unsigned integer: x"},
      {"region", R"({"base":"4096","size":"4096","readable":true})",
       "error invalid type: string \"4096\", expected u64"},
      {"region", R"({"size":1})", "error missing field `base`"},
      {"region", R"({"base":1,"size":1})", "error missing field `readable`"},
      {"region",
       R"({"base":1,"size":1,"state":4096,"protect":4,"kind":131072,"readable":false,"x":1})",
       R"(ok {"base":"0x1","kind":131072,"protect":4,"readable":false,"size":1,"state":4096})"},
      {"region", "[]", "error invalid length 0, expected struct Region with 6 elements"},
      {"region", "[4096]", "error invalid length 1, expected struct Region with 6 elements"},
      {"region", "[4096,4096]", "error invalid length 5, expected struct Region with 6 elements"},
      {"region", "[4096,4096,0,0,0]",
       "error invalid length 5, expected struct Region with 6 elements"},
      {"region", "true", "error invalid type: boolean `true`, expected struct Region"},
      {"regions", "{}", "error invalid type: map, expected a sequence"},
      {"regions", "[]", "ok []"},
      {"regions", "[7]", "error invalid type: integer `7`, expected struct Region"},
      {"report", R"({"start":1,"end":"0x10","regions":[],"truncated":false})",
       "error missing field `nextAddress`"},
      {"report", R"([1,16,[[1,2,0,0,0,true]],true,"0x3"])",
       R"(ok {"end":"0x10","nextAddress":"0x3","regions":[{"base":"0x1","kind":0,"protect":0,"readable":true,"size":2,"state":0}],"start":"0x1","truncated":true})"},
      {"report", R"([1,16,[]])",
       "error invalid length 3, expected struct RegionReport with 5 elements"},

      // Read results.
      {"read",
       R"({"address":16,"requestedSize":2,"bytesRead":2,"dataHex":"zz","complete":true,"error":null})",
       R"(ok {"address":"0x10","bytesRead":2,"complete":true,"dataHex":"zz","requestedSize":2})"},
      {"read",
       R"({"address":16,"requestedSize":2,"bytesRead":0,"dataHex":"","complete":false,"error":{}})",
       "error missing field `code`"},
      {"read", R"([16,2,1,"00",false,{"code":"PAGE","message":"m"}])",
       R"(ok {"address":"0x10","bytesRead":1,"complete":false,"dataHex":"00","error":{"code":"PAGE","message":"m"},"requestedSize":2})"},
      {"read",
       R"({"address":"16","requestedSize":"16","bytesRead":0,"dataHex":"","complete":false})",
       "error invalid type: string \"16\", expected usize"},
      {"read", R"({"address":16,"requestedSize":-1,"bytesRead":0,"dataHex":"","complete":false})",
       "error invalid value: integer `-1`, expected usize"},
      {"read", R"({"address":16,"requestedSize":1.5,"bytesRead":0,"dataHex":"","complete":false})",
       "error invalid type: floating point `1.5`, expected usize"},
      {"read", R"({"requestedSize":1,"bytesRead":0,"dataHex":""})",
       "error missing field `address`"},
      {"read", R"({"address":"x","requestedSize":1,"bytesRead":"y","dataHex":"","complete":false})",
       "error INTEGER_INVALID: invalid unsigned integer: x"},
      {"read", R"([16,2,1,"00"])",
       "error invalid length 4, expected struct ReadResult with 6 elements"},
      {"reads", R"({"a":1})", "error invalid type: map, expected a sequence"},

      // Coverage lists.
      {"coverage", R"([{"start":4096,"end":"0x2000","complete":true}])",
       R"(ok [{"complete":true,"end":"0x2000","error":null,"start":"0x1000"}])"},
      {"coverage", R"([{"start":"4096","end":"0X2000","complete":true,"error":null}])",
       R"(ok [{"complete":true,"end":"0x2000","error":null,"start":"0x1000"}])"},
      {"coverage", R"([["+4096",8192,false]])",
       R"(ok [{"complete":false,"end":"0x2000","error":null,"start":"0x1000"}])"},
      {"coverage", R"([[1,2,false,{"code":"REGION_GAP","message":"unmapped tail"}]])",
       R"(ok [{"complete":false,"end":"0x2","error":{"code":"REGION_GAP","message":"unmapped tail"},"start":"0x1"}])"},
      {"coverage", R"([[1,2,false,null,5]])",
       "error invalid length 5, expected fewer elements in array"},
      {"coverage", R"([[1,2]])",
       "error invalid length 2, expected struct Coverage with 4 elements"},
      {"coverage", R"([{"start":-1,"end":1,"complete":true}])",
       "error INTEGER_INVALID: expected unsigned integer or exact string"},
      {"coverage", R"([{"start":"0x","end":1,"complete":true}])",
       "error INTEGER_INVALID: invalid unsigned integer: 0x"},
      {"coverage", R"([{"start":1,"end":2,"complete":1}])",
       "error invalid type: integer `1`, expected a boolean"},
      {"coverage", R"([{"start":1}])", "error missing field `end`"},
      {"coverage", R"(["x"])", "error invalid type: string \"x\", expected struct Coverage"},
      {"coverage", "null", "error invalid type: null, expected a sequence"},

      // Value candidates.
      {"candidates", R"([{"address":"nothex","dataHex":"zz","extra":1}])",
       R"(ok [{"address":"nothex","dataHex":"zz"}])"},
      {"candidates", R"([["0x1","00"]])", R"(ok [{"address":"0x1","dataHex":"00"}])"},
      {"candidates", R"([["0x1"]])",
       "error invalid length 1, expected struct ValueCandidate with 2 elements"},
      {"candidates", R"([["0x1","00",1]])",
       "error invalid length 3, expected fewer elements in array"},
      {"candidates", R"([{"dataHex":"00"}])", "error missing field `address`"},
      {"candidates", R"([{"address":1,"dataHex":"00"}])",
       "error invalid type: integer `1`, expected a string"},
      {"candidates", "[5]", "error invalid type: integer `5`, expected struct ValueCandidate"},

      // Memory snapshots.
      {"snapshot", "{" + snap_members + R"(,"note":1})", "ok " + snap_out},
      {"snapshot", snap_array, "ok " + snap_out},
      {"snapshot",
       R"({"schema":"other","process":)" + id +
           R"(,"coverage":[],"truncated":false,"nextAddress":"x","atomic":true,"start":"4096","end":"","reads":[]})",
       R"(ok {"atomic":true,"coverage":[],"end":"","nextAddress":"x","process":)" + id_out +
           R"(,"reads":[],"schema":"other","start":"4096","truncated":false})"},
      {"snapshot", "null", "error invalid type: null, expected struct Snapshot"},
      {"snapshot", R"({"process":)" + id + "}", "error missing field `schema`"},
      {"snapshot", R"({"schema":"s"})", "error missing field `process`"},
      {"snapshot",
       R"({"schema":"s","process":)" + id +
           R"(,"coverage":[],"truncated":false,"nextAddress":"x","start":"x","reads":[]})",
       "error missing field `atomic`"},
      {"snapshot", R"({"atomic":0})", "error invalid type: integer `0`, expected a boolean"},
      {"snapshot", R"({"start":4096})", "error invalid type: integer `4096`, expected a string"},
      {"snapshot", R"({"truncated":"no","atomic":1})",
       "error invalid type: integer `1`, expected a boolean"},
      {"snapshot", R"({"reads":{}})", "error invalid type: map, expected a sequence"},
      {"snapshot",
       R"(["kelbrin.memory-snapshot.v2",)" + id + R"(,[],false,"0x2000",false,"0x1000","0x2000"])",
       "error invalid length 8, expected struct Snapshot with 9 elements"},
      {"snapshot",
       R"(["kelbrin.memory-snapshot.v2",)" + id +
           R"(,[],false,"0x2000",false,"0x1000","0x2000",[],1])",
       "error invalid length 10, expected fewer elements in array"},
      {"snapshot", R"(["s",5,[]])",
       "error invalid type: integer `5`, expected struct ProcessIdentity"},

      // Value scans.
      {"scan", scan_array, "ok " + scan_out},
      {"scan",
       R"({"schema":"s","start":"a","end":"b","alignment":0,"round":2000000,"process":)" + id +
           R"(,"nextAddress":"c","type":"nosuch","values":[],"gaps":[],"truncated":true,"x":null})",
       R"(ok {"alignment":0,"end":"b","gaps":[],"nextAddress":"c","process":)" + id_out +
           R"(,"round":2000000,"schema":"s","start":"a","truncated":true,"type":"nosuch","values":[]})"},
      {"scan", R"({"schema":"s"})", "error missing field `start`"},
      {"scan", R"({"alignment":"8"})", "error invalid type: string \"8\", expected usize"},
      {"scan", R"({"alignment":8.0})", "error invalid type: floating point `8.0`, expected usize"},
      {"scan", R"({"round":-1})", "error invalid value: integer `-1`, expected u64"},
      {"scan", R"({"round":2.0})", "error invalid type: floating point `2.0`, expected u64"},
      {"scan",
       R"({"schema":"s","start":"a","end":"b","alignment":1,"process":)" + id +
           R"(,"nextAddress":"c","values":[],"gaps":[]})",
       "error missing field `round`"},
      {"scan", R"({"values":{},"gaps":"x"})",
       "error invalid type: string \"x\", expected a sequence"},
      {"scan",
       R"(["kelbrin.value-scan.v2","0x1000","0x2000",4,0,)" + id + R"(,"0x2000","u32",[],[]])",
       "error invalid length 10, expected struct ValueScan with 11 elements"},
      {"scan",
       R"(["kelbrin.value-scan.v2","0x1000","0x2000",4,0,)" + id +
           R"(,"0x2000","u32",[],[],false,0])",
       "error invalid length 12, expected fewer elements in array"},
      {"scan", "\"x\"", "error invalid type: string \"x\", expected struct ValueScan"},

      // Recorded events and their responses.
      {"events",
       R"([{"sequence":0,"timestampMillis":"5","operation":"read","request":null,"response":{"Ok":null}}])",
       R"(ok [{"operation":"read","request":null,"response":{"Ok":null},"sequence":0,"timestampMillis":"5"}])"},
      {"events", R"([[3,"1","find",{},{"Ok":1},[4096,16]]])",
       R"(ok [{"operation":"find","readSizes":[4096,16],"request":{},"response":{"Ok":1},"sequence":3,"timestampMillis":"1"}])"},
      {"events", R"([[0,"1","identity",{},{"Ok":1}]])",
       R"(ok [{"operation":"identity","request":{},"response":{"Ok":1},"sequence":0,"timestampMillis":"1"}])"},
      {"events", R"([[0,"1","identity",{},{"Ok":1},[],7]])",
       "error invalid length 7, expected fewer elements in array"},
      {"events", R"([[0,"1","identity",{}]])",
       "error invalid length 4, expected struct RecordedEvent with 6 elements"},
      {"events",
       R"([{"sequence":0,"timestampMillis":"1","operation":"x","request":1,"response":{"Ok":1},"readSizes":[]}])",
       R"(ok [{"operation":"x","request":1,"response":{"Ok":1},"sequence":0,"timestampMillis":"1"}])"},
      {"events",
       R"([{"sequence":0,"timestampMillis":"1","operation":"x","request":1,"response":{"Ok":1},"readSizes":null}])",
       "error invalid type: null, expected a sequence"},
      {"events",
       R"([{"sequence":0,"timestampMillis":"1","operation":"x","request":1,"response":{"Ok":1},"readSizes":[-4]}])",
       "error invalid value: integer `-4`, expected usize"},
      {"events", R"([{"sequence":"5"}])", "error invalid type: string \"5\", expected usize"},
      {"events", R"([{"sequence":-1}])", "error invalid value: integer `-1`, expected usize"},
      {"events", R"([{"sequence":1.0}])",
       "error invalid type: floating point `1.0`, expected usize"},
      {"events", R"([{"timestampMillis":5}])",
       "error invalid type: integer `5`, expected a string"},
      {"events", R"([{"operation":3,"sequence":"x"}])",
       "error invalid type: integer `3`, expected a string"},
      {"events",
       R"([{"sequence":0,"timestampMillis":"1","operation":"x","response":{"Ok":1},"comment":"c"}])",
       "error missing field `request`"},
      {"events", R"([{"operation":"x","request":1,"response":{"Ok":1}}])",
       "error missing field `sequence`"},
      {"events", "[null]", "error invalid type: null, expected struct RecordedEvent"},
      {"events", "{}", "error invalid type: map, expected a sequence"},
      {"response", R"({"Ok":null})", R"(ok {"Ok":null})"},
      {"response", R"({"Err":{"code":"C","message":"m","details":[1]}})",
       R"(ok {"Err":{"code":"C","details":[1],"message":"m"}})"},
      {"response", R"({"Err":{"code":"C"}})", "error missing field `message`"},
      {"response", "{}", "error invalid value: map, expected map with a single key"},
      {"response", R"({"Ok":1,"Err":{}})",
       "error invalid value: map, expected map with a single key"},
      {"response", R"({"ok":1})", "error unknown variant `ok`, expected `Ok` or `Err`"},
      {"response", "\"Ok\"", "error invalid type: unit variant, expected newtype variant"},
      {"response", "\"Err\"", "error invalid type: unit variant, expected newtype variant"},
      {"response", "\"Maybe\"", "error unknown variant `Maybe`, expected `Ok` or `Err`"},
      {"response", "5", "error invalid type: integer `5`, expected string or map"},

      // Recordings.
      {"recording", R"({"schema":"kelbrin.runtime-recording.v2","events":[],"extra":1})",
       R"(ok {"events":[],"externalMarkers":false,"schema":"kelbrin.runtime-recording.v2"})"},
      {"recording", R"({"schema":"other","events":[],"externalMarkers":true})",
       R"(ok {"events":[],"externalMarkers":true,"schema":"other"})"},
      {"recording", R"({"schema":"s","events":[],"externalMarkers":"yes"})",
       "error invalid type: string \"yes\", expected a boolean"},
      {"recording", R"({"schema":"s","events":[],"externalMarkers":null})",
       "error invalid type: null, expected a boolean"},
      {"recording", R"({"schema":"s"})", "error missing field `events`"},
      {"recording", R"({"events":[]})", "error missing field `schema`"},
      {"recording", R"(["s",[]])", R"(ok {"events":[],"externalMarkers":false,"schema":"s"})"},
      {"recording", R"(["s",[],true])", R"(ok {"events":[],"externalMarkers":true,"schema":"s"})"},
      {"recording", R"(["s"])",
       "error invalid length 1, expected struct Recording with 3 elements"},
      {"recording", R"(["s",[],true,1])",
       "error invalid length 4, expected fewer elements in array"},
      {"recording", R"({"schema":"s","events":{}})",
       "error invalid type: map, expected a sequence"},
      {"recording", "7", "error invalid type: integer `7`, expected struct Recording"},

      // Read explanations.
      {"explanation",
       R"({"schema":"kelbrin.read-explanation.v2",)" + expl_members + R"(,"note":1})",
       R"(ok {"checks":[],"evidence":[],"integerEncoding":"exact-integers-as-strings","limits":"x","missing":[],"rawEventRefs":[],"result":1,"schema":"kelbrin.read-explanation.v2","semanticProof":false,"status":"proven","steps":[],"subject":null})"},
      {"explanation",
       R"({"schema":"s","subject":1,"result":1,"status":"s","steps":[],"evidence":[],"rawEventRefs":[],"missing":[],"semanticProof":false,"integerEncoding":"e"})",
       "error missing field `checks`"},
      {"explanation",
       "{" + expl_members.substr(0, expl_members.rfind(",\"integerEncoding\"")) + "}",
       "error missing field `schema`"},
      {"explanation", R"({"status":1})", "error invalid type: integer `1`, expected a string"},
      {"explanation", R"({"semanticProof":"no","status":1})",
       "error invalid type: string \"no\", expected a boolean"},
      {"explanation", R"({"rawEventRefs":[1]})",
       "error invalid type: integer `1`, expected a string"},
      {"explanation", R"({"steps":{}})", "error invalid type: map, expected a sequence"},
      {"explanation", R"({"evidence":[["e1","raw-read","s","/p","h"]]})",
       "error invalid length 5, expected struct ExplanationEvidence with 6 elements"},
      {"explanation", R"({"missing":[{"step":"a","code":"c","reason":"r"}]})",
       "error missing field `nextAction`"},
      {"explanation", "[]",
       "error invalid length 0, expected struct ReadExplanation with 12 elements"},
      {"explanation", R"(["s",null,null,"st",[],[],[],[],[],null,false])",
       "error invalid length 11, expected struct ReadExplanation with 12 elements"},
      {"explanation", R"(["s",null,null,"st",[],[],[],[],[],null,false,"e",0])",
       "error invalid length 13, expected fewer elements in array"},
      {"explanation", "null", "error invalid type: null, expected struct ReadExplanation"},
      {"steps",
       R"([{"id":"a","kind":"k","dependsOn":[],"status":"s","input":null,"output":{},"checks":[1],"evidenceRefs":["e"]}])",
       R"(ok [{"checks":[1],"dependsOn":[],"evidenceRefs":["e"],"field":null,"id":"a","input":null,"kind":"k","output":{},"status":"s"}])"},
      {"steps", R"([["a","k",null,[],"s",1,2,[],[]]])",
       R"(ok [{"checks":[],"dependsOn":[],"evidenceRefs":[],"field":null,"id":"a","input":1,"kind":"k","output":2,"status":"s"}])"},
      {"steps", R"([["a","k"]])",
       "error invalid length 2, expected struct ExplanationStep with 9 elements"},
      {"steps", "[1]", "error invalid type: integer `1`, expected struct ExplanationStep"},
      {"strings", R"(["a",2])", "error invalid type: integer `2`, expected a string"},

      // Pointer chain offsets.
      {"offsets", "[0,16,4096]", "ok [0,16,4096]"},
      {"offsets", "[]", "ok []"},
      {"offsets", "[-8]", "error invalid value: integer `-8`, expected u64"},
      {"offsets", R"(["0x10"])", "error invalid type: string \"0x10\", expected u64"},
      {"offsets", "[1.5]", "error invalid type: floating point `1.5`, expected u64"},
      {"offsets", R"({"a":1})", "error invalid type: map, expected a sequence"},
  };
  // Both tables are static and handed out by reference, so the test loop copies nothing and the
  // iterators it gets from the map stay valid.
  return c;
}

// The accepted cases also show where these readers stop: they judge form and not meaning. A
// recording with the schema "other", a read result with the data "zz" and a scan of the type
// "nosuch" all pass and are written back unchanged. Such values have to be checked by whoever uses
// the record; for a recording's schema, `open_recording_replay` does it with REPLAY_SCHEMA.
TEST(RuntimeReaders, ReadWriteBackAndRefuseWithExactTexts) {
  for (const Case& c : cases()) {
    // Names the reader and the input in a failure below, which would otherwise not tell which pass
    // of the loop it came from.
    SCOPED_TRACE(c.reader + " " + c.input);
    auto it = readers().find(c.reader);
    // Has to come before the comparison, which dereferences `it`; the end iterator must not be
    // dereferenced.
    ASSERT_NE(it, readers().end());
    // The whole text is compared, so a change in the wording of a refusal, in member order or in a
    // default shows up here.
    EXPECT_EQ(it->second(parse(c.input)), c.outcome);
  }
}

// The record goes through `json::read` here and not through a read function from the map, so a
// refusal arrives as a full error with a code and a message.
TEST(RuntimeReaders, RefusalsBecomeJsonInvalidWithTheBareText) {
  // A default `Value` is null, the same input as in the snapshot case "null". The message
  // therefore has to equal that case's text without the leading "error ", which `reader` adds.
  auto r = json::read(snapshot_record(), Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "JSON_INVALID");
  EXPECT_EQ(r.error().message, "invalid type: null, expected struct Snapshot");
  // The error carries no details, so the message is all that a caller learns about the refused
  // value.
  EXPECT_TRUE(r.error().details.is_null());
}

}  // namespace
}  // namespace kelbrin::runtime
