// Bounds that the catalog shares with the documents' other readers and
// writers: each case edits a valid document at one place and states whether
// the catalog must still accept it. The edges are the limits the owning
// documents name (N passes, N + 1 is refused).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "schema/document_validation.h"
#include "schema/templates.h"

namespace kelbrin::schema {
namespace {

json::Value parse(std::string_view text) {
  Result<json::Value> v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// One edit: the value at a JSON Pointer is replaced (or appended with "-"),
// or removed when `value` is empty. "@NAME" stands for the template NAME.
struct Edit {
  Edit(std::string_view p, std::string_view v) : pointer(p), value(v) {}
  std::string_view pointer;
  std::string value;
};

json::Value edit_value(std::string_view text) {
  if (text.starts_with("@")) {
    Result<json::Value> t = template_by_name(text.substr(1));
    EXPECT_TRUE(t) << text;
    return t ? std::move(*t) : json::Value();
  }
  return parse(text);
}

void apply(json::Value& document, const Edit& e) {
  json::Value* at = &document;
  std::string_view rest = e.pointer;
  ASSERT_TRUE(rest.starts_with("/")) << e.pointer;
  while (true) {
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    const std::string token(rest.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    if (at->is_array()) {
      json::Array& items = at->as_array();
      if (token == "-") {
        ASSERT_TRUE(last) << e.pointer;
        items.push_back(edit_value(e.value));
        return;
      }
      const std::size_t index = std::stoul(token);
      ASSERT_LT(index, items.size()) << e.pointer;
      if (last) {
        if (e.value.empty())
          items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
        else
          items[index] = edit_value(e.value);
        return;
      }
      at = &items[index];
    } else {
      ASSERT_TRUE(at->is_object()) << e.pointer;
      json::Object& members = at->as_object();
      if (last) {
        if (e.value.empty())
          ASSERT_TRUE(members.erase(token)) << e.pointer;
        else
          members.set(token, edit_value(e.value));
        return;
      }
      at = members.find(token);
      ASSERT_NE(at, nullptr) << e.pointer;
    }
    rest = rest.substr(slash);
  }
}

struct Case {
  std::string_view name;
  std::string_view kind;
  std::string_view base;  // "@template" or a document
  std::vector<Edit> edits;
  bool valid;
};

constexpr std::string_view read_event =
    R"({"sequence":0,"timestampMillis":"0","operation":"read","request":{"address":"0x1000","size":4},)"
    R"("response":{"Ok":{"address":"0x1000","requestedSize":4,"bytesRead":4,"dataHex":"2a000000","complete":true}}})";
constexpr std::string_view find_event =
    R"({"sequence":0,"timestampMillis":"0","operation":"find","request":{"op":"find","pattern":"2a"},)"
    R"("response":{"Ok":{"matches":[]}},"readSizes":[4096]})";

// A structured snapshot whose plan is the structured-plan template; its one
// navigation field is edited by the cases.
constexpr std::string_view structured_snapshot =
    R"({"schema":"kelbrin.structured-snapshot.v2","plan":{},)"
    R"("planSha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("source":{"documentSha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
    R"("process":{"pid":1,"instance":"1:0","alive":true},"start":"0x1000","end":"0x2000",)"
    R"("coverage":[{"start":"0x1000","end":"0x2000","complete":false,"error":null}],"truncated":false,"atomic":false},)"
    R"("interpretation":{"basis":"declared","scope":"example","proven":false,"domain":"retained-snapshot-bytes"},)"
    R"("navigation":[{"path":"/slot","type":"u64","address":null,"size":8,"status":"unavailable","value":null,)"
    R"("dataHex":null,"fragments":[],"gaps":[{"start":null,"end":null,"reason":"address-unavailable","coverageIndex":null}]}],)"
    R"("objects":{},"collections":{},"truncated":false,"issues":[]})";

constexpr std::string_view recovery_method =
    R"({"recipeId":"example-counter","methodId":"counter","stage":"target","code":"LOCATOR_NO_MATCH",)"
    R"("groupIds":["recovery-group-0123456789abcdef01234567"],"affectedFields":[],"candidateReaderFields":[],)"
    R"("unboundReaderInputs":null,"targetAnalysisAttempted":true,"evidencePointer":"/data/remaining/0",)"
    R"("issueSummary":[],"actions":[],"verificationQuestion":null,"nextAction":null})";

std::string placeholder(std::size_t length) {
  return R"({"$value":")" + std::string(length, 'v') + R"("})";
}

// A selector root whose expressions carry placeholders where literals stand.
constexpr std::string_view selector_root =
    R"({"selector":{"schema":"kelbrin.bounded-selector.v1","scope":"player table",)"
    R"("limits":{"maxReads":16,"maxBytes":4096,"maxIterations":1,"maxMatches":1},"steps":[)"
    R"({"op":"read","name":"p","type":"bytes","size":8,"address":{"op":"add","operands":)"
    R"([{"rva":{"$value":"playerRva"}},{"integer":{"$value":"slotOffset"}}]}},)"
    R"({"op":"let","name":"q","value":{"op":"decode","type":"u64","operands":)"
    R"([{"op":"slice","size":{"$value":"slotSize"},"offset":{"offset":{"$value":"slotStart"}},)"
    R"("operands":[{"ref":"p"}]}]}},)"
    R"({"op":"match","address":{"ref":"q"}}]}})";

constexpr std::string_view lookup =
    R"({"countRoot":{"rva":"0x2000"},"keySize":4,"stride":16,"maxItems":64,"valueOffset":8,)"
    R"("objectKeyOffset":"0x10","keyRoot":{"address":"0x3000"}})";

std::string nested_lookup_root() {
  return std::string(R"({"rva":"0x3000","lookup":)") + std::string(lookup) + "}";
}

std::vector<Case> cases() {
  const std::string_view rec = "@runtime-recording";
  return {
      // A read result's sizes: requestedSize 1..16777216, bytesRead 0..16777216
      // (a recorded event's answer is any value; a snapshot's reads are typed).
      {"snapshot read of 16 MiB",
       "memory-snapshot",
       "@runtime-snapshot",
       {{"/reads/0/requestedSize", "16777216"}, {"/reads/0/bytesRead", "0"}},
       true},
      {"snapshot read asking for nothing",
       "memory-snapshot",
       "@runtime-snapshot",
       {{"/reads/0/requestedSize", "0"}},
       false},
      {"snapshot read asking for more than 16 MiB",
       "memory-snapshot",
       "@runtime-snapshot",
       {{"/reads/0/requestedSize", "16777217"}},
       false},
      {"snapshot read holding more than 16 MiB",
       "memory-snapshot",
       "@runtime-snapshot",
       {{"/reads/0/bytesRead", "16777217"}},
       false},
      {"recorded read answer is not typed",
       "runtime-recording",
       rec,
       {{"/events/0", read_event}, {"/events/0/response/Ok/requestedSize", "0"}},
       true},
      // A recorded find: every scalar type name, and a closed needle object.
      {"find by a text type",
       "runtime-recording",
       rec,
       {{"/events/0", find_event}, {"/events/0/request/type", R"("utf16")"}},
       true},
      {"find by bytes",
       "runtime-recording",
       rec,
       {{"/events/0", find_event}, {"/events/0/request/type", R"("bytes")"}},
       true},
      {"find by an unknown type",
       "runtime-recording",
       rec,
       {{"/events/0", find_event}, {"/events/0/request/type", R"("utf32")"}},
       false},
      {"needle object with its range and limit",
       "runtime-recording",
       rec,
       {{"/events/0", find_event},
        {"/events/0/request/needle",
         R"({"pattern":"2a","start":"0x1000","to":"0x2000","maxHits":10000,"contextAfter":4096})"}},
       true},
      {"needle object with an unknown member",
       "runtime-recording",
       rec,
       {{"/events/0", find_event}, {"/events/0/request/needle", R"({"pattern":"2a","text":"x"})"}},
       false},
      {"needle object past its hit limit",
       "runtime-recording",
       rec,
       {{"/events/0", find_event},
        {"/events/0/request/needle", R"({"pattern":"2a","maxHits":10001})"}},
       false},
      {"needle object with a numeric address",
       "runtime-recording",
       rec,
       {{"/events/0", find_event},
        {"/events/0/request/needle", R"({"pattern":"2a","start":4096})"}},
       false},
      {"needle object without a pattern",
       "runtime-recording",
       rec,
       {{"/events/0", find_event}, {"/events/0/request/needle", R"({"maxHits":5})"}},
       false},
      // A binary asset is its reference and nothing else.
      {"binary asset", "binary-asset", "@binary-asset", {}, true},
      {"binary asset with another member",
       "binary-asset",
       "@binary-asset",
       {{"/note", R"("x")"}},
       false},
      {"binary asset without its reference",
       "binary-asset",
       "@binary-asset",
       {{"/reference", ""}},
       false},
      {"binary asset with a malformed reference",
       "binary-asset",
       "@binary-asset",
       {{"/reference/kind", R"("firmware")"}},
       false},
      // Captured fields and gaps carry every member, null where unknown.
      {"structured field with every member",
       "structured-snapshot",
       structured_snapshot,
       {{"/plan", "@structured-plan"}},
       true},
      {"structured field without value",
       "structured-snapshot",
       structured_snapshot,
       {{"/plan", "@structured-plan"}, {"/navigation/0/value", ""}},
       false},
      {"structured field without address",
       "structured-snapshot",
       structured_snapshot,
       {{"/plan", "@structured-plan"}, {"/navigation/0/address", ""}},
       false},
      {"structured field without dataHex",
       "structured-snapshot",
       structured_snapshot,
       {{"/plan", "@structured-plan"}, {"/navigation/0/dataHex", ""}},
       false},
      {"structured gap without coverageIndex",
       "structured-snapshot",
       structured_snapshot,
       {{"/plan", "@structured-plan"}, {"/navigation/0/gaps/0/coverageIndex", ""}},
       false},
      {"structured gap without start",
       "structured-snapshot",
       structured_snapshot,
       {{"/plan", "@structured-plan"}, {"/navigation/0/gaps/0/start", ""}},
       false},
      // Profiles: a build-value placeholder names 1 to 256 characters and may
      // stand for every numeric member; nested lookup roots take any root
      // form, which the loader narrows.
      {"placeholder name of 256 characters",
       "profile",
       "@runtime-profile",
       {{"/fields/counter/root/rva", placeholder(256)}},
       true},
      {"placeholder name of 257 characters",
       "profile",
       "@runtime-profile",
       {{"/fields/counter/root/rva", placeholder(257)}},
       false},
      {"placeholder for a scalar size",
       "profile",
       "@runtime-profile",
       {{"/fields/counter/layout", R"({"type":"bytes","size":{"$value":"nameLength"}})"}},
       true},
      {"placeholder for a struct member's scalar size",
       "profile",
       "@runtime-profile",
       {{"/fields/counter/layout",
         R"({"kind":"struct","fields":{"name":{"offset":"0x8","type":"utf8","size":{"$value":"n"}}}})"}},
       true},
      {"placeholders in a selector's expressions",
       "profile",
       "@runtime-profile",
       {{"/fields/counter/root", selector_root}},
       true},
      {"placeholder with a numeric name",
       "profile",
       "@runtime-profile",
       {{"/fields/counter/root/rva", R"({"$value":5})"}},
       false},
      {"lookup table given as a selector root",
       "profile",
       "@runtime-profile",
       {{"/fields/counter/root/lookup", lookup},
        {"/fields/counter/root/lookup/table", selector_root}},
       true},
      {"lookup key root holding a lookup",
       "profile",
       "@runtime-profile",
       {{"/fields/counter/root/lookup", lookup},
        {"/fields/counter/root/lookup/keyRoot", nested_lookup_root()}},
       true},
      // A recovery method names its group, once.
      {"recovery method in one group",
       "recovery-report",
       "@recovery-report",
       {{"/methods/-", recovery_method}},
       true},
      {"recovery method naming its group twice",
       "recovery-report",
       "@recovery-report",
       {{"/methods/-", recovery_method},
        {"/methods/0/groupIds/-", R"("recovery-group-0123456789abcdef01234567")"}},
       false},
      {"recovery method in no group",
       "recovery-report",
       "@recovery-report",
       {{"/methods/-", recovery_method}, {"/methods/0/groupIds/0", ""}},
       false},
  };
}

TEST(CatalogConsistency, SharedBoundsHoldAtTheirEdges) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.name));
    json::Value document = edit_value(c.base);
    for (const Edit& e : c.edits) apply(document, e);
    const Result<void> r = validate_document(document, c.kind);
    EXPECT_EQ(bool(r), c.valid) << (r ? "accepted"
                                      : r.error().message + " " +
                                            json::to_compact_string(r.error().details))
                                << "\n"
                                << json::to_compact_string(document);
  }
}

// A snapshot read may hold up to 16 MiB, so its `dataHex` pattern must hold
// over millions of digit pairs. Known fault: the pattern engine's JIT stack
// (8 MiB) runs out on "^(?:[0-9a-fA-F]{2})*$" long before that, and the
// document is refused with SCHEMA_PATTERN_LIMIT; skipped until the engine
// matches such patterns without a stack frame per repetition.
TEST(CatalogConsistency, LargeReadsPassTheirBytePattern) {
  // Up to the largest single read (16 MiB): the byte pattern must neither
  // give up on a long string nor accept an odd digit count.
  for (const std::size_t bytes : {std::size_t{1} << 16, std::size_t{1} << 20, std::size_t{1} << 24}) {
    SCOPED_TRACE(bytes);
    json::Value document = edit_value("@runtime-snapshot");
    apply(document, {"/reads/0/requestedSize", std::to_string(bytes)});
    apply(document, {"/reads/0/bytesRead", std::to_string(bytes)});
    apply(document, {"/reads/0/dataHex", "\"" + std::string(2 * bytes, 'a') + "\""});
    const Result<void> r = validate_document(document, "memory-snapshot");
    EXPECT_TRUE(r) << (r ? "" : r.error().code + ": " + r.error().message);
    apply(document, {"/reads/0/dataHex", "\"" + std::string(2 * bytes - 1, 'a') + "\""});
    const Result<void> odd = validate_document(document, "memory-snapshot");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().code, "SCHEMA_VALIDATION_FAILED");
  }
}

}  // namespace
}  // namespace kelbrin::schema
