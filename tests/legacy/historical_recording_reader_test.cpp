// The historical line-log reader: line splitting, the refusals in their
// precedence, the read entry rules, and the synthesized script recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "legacy/historical_recording_reader.h"
#include "legacy/legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using test::compact;

const std::string obs_header = R"({"schema":"kelbrin.observation-log.v1","type":"header"})";
const std::string script_header = R"({"schema":"kelbrin.script.v1","kind":"header"})";

std::string sample_with_read(const std::string& read) {
  return R"({"type":"sample","observation":{"reads":[)" + read + "]}}";
}

std::string script_read(const std::string& members) { return R"({"kind":"read",)" + members + "}"; }

TEST(HistoricalRecordingReader, RefusesWithCodeAndMessage) {
  struct Case {
    const char* name;
    std::string text;
    const char* code;
    std::string message;  // empty: not compared
  };
  const Case cases[] = {
      {"blank lines only", "\n  \r\n\t\n", "LEGACY_RECORDING_INVALID", "recording empty"},
      {"two values on a line", obs_header + " {}\n", "JSON_INVALID", ""},
      {"a byte order mark inside a line", " \xEF\xBB\xBF{}", "JSON_INVALID", ""},
      {"a JSON error wins over an earlier rule", R"({"schema":"x"})" "\n{", "JSON_INVALID", ""},
      {"no schema", "{}", "LEGACY_RECORDING_SCHEMA", "unsupported legacy schema "},
      {"a first value that is no object", "[1]", "LEGACY_RECORDING_SCHEMA", "unsupported legacy schema "},
      {"unknown schema", R"({"schema":"kelbrin.observation-log.v3"})", "LEGACY_RECORDING_SCHEMA",
       "unsupported legacy schema kelbrin.observation-log.v3"},
      {"script header kind", R"({"schema":"kelbrin.script.v1","kind":"read"})", "LEGACY_RECORDING_INVALID",
       "script header must be first"},
      {"observation header type", R"({"schema":"kelbrin.observation-log.v2","type":"sample"})",
       "LEGACY_RECORDING_INVALID", "observation header must be first"},
      {"a line after a single document", R"({"schema":"kelbrin.observation.v1"})" "\n{}",
       "LEGACY_RECORDING_INVALID", "events cannot follow completion summary"},
      {"a frame after the summary", obs_header + "\n{\"type\":\"summary\"}\n{\"type\":\"error\"}",
       "LEGACY_RECORDING_INVALID", "events cannot follow completion summary"},
      {"frame without type", obs_header + "\n[]", "LEGACY_RECORDING_INVALID", "profile frame type absent"},
      {"frame of another type", obs_header + "\n{\"type\":\"header\"}", "LEGACY_RECORDING_INVALID",
       "unexpected profile frame"},
      {"no frames", obs_header + "\n{\"type\":\"summary\"}", "LEGACY_RECORDING_INVALID",
       "profile recording contains no frames"},
      {"sample without reads", obs_header + "\n{\"type\":\"sample\",\"observation\":{}}",
       "LEGACY_RECORDING_INVALID", "profile frame needs ordered read traces"},
      {"frame of another profile hash",
       R"({"schema":"kelbrin.observation-log.v1","type":"header","profileSha256":"a"})"
       "\n" R"({"type":"sample","observation":{"profileSha256":"b","reads":[]}})",
       "REPLAY_PROFILE_CHANGED", "profile frame hash differs from header"},
      {"event without kind", script_header + "\n{\"kind\":1}", "LEGACY_RECORDING_INVALID",
       "script event kind absent"},
      {"second header", script_header + "\n" + script_header, "LEGACY_RECORDING_INVALID",
       "duplicate script header"},
      {"unknown event", script_header + "\n{\"kind\":\"random\"}", "LEGACY_RECORDING_INVALID",
       "unknown script event random"},
      {"epoch that is no integer", script_header + "\n{\"kind\":\"emit\",\"epoch\":-1}", "INTEGER_INVALID", ""},
      {"find without hits", script_header + "\n{\"kind\":\"find\",\"needle\":\"aa\"}",
       "LEGACY_RECORDING_INVALID", "find requires pattern and hit array"},
      {"find hit without address", script_header + "\n{\"kind\":\"find\",\"needle\":\"aa\",\"hits\":[{}]}",
       "INTEGER_INVALID", ""},
      {"find hit bytes not hex",
       script_header + "\n{\"kind\":\"find\",\"needle\":\"aa\",\"hits\":[{\"address\":1,\"bytesHex\":\"zz\"}]}",
       "HEX_INVALID", ""},
      {"clock of text", script_header + "\n{\"kind\":\"clock\",\"t\":\"1\"}", "LEGACY_RECORDING_INVALID",
       "clock needs finite numeric t"},
      {"regions without list", script_header + "\n{\"kind\":\"regions\"}", "LEGACY_RECORDING_INVALID",
       "regions payload absent"},
      {"region without size", script_header + "\n{\"kind\":\"regions\",\"regions\":[{\"base\":1}]}",
       "INTEGER_INVALID", ""},
      // Read entry rules, in order.
      {"read trace that is no object", obs_header + "\n" + sample_with_read("7"), "INTEGER_INVALID", ""},
      {"read without address", script_header + "\n" + script_read(R"("size":4)"), "INTEGER_INVALID", ""},
      {"read without size", script_header + "\n" + script_read(R"("address":4)"), "INTEGER_INVALID", ""},
      {"read above 16 MiB", script_header + "\n" + script_read(R"("address":4,"size":16777217)"),
       "INVALID_SIZE", "size exceeds limit"},
      {"read of size 0", script_header + "\n" + script_read(R"("address":4,"size":0)"),
       "LEGACY_RECORDING_INVALID", "read size must be positive"},
      {"read error without message",
       script_header + "\n" + script_read(R"("address":4,"size":4,"error":{"code":"X"})"),
       "LEGACY_RECORDING_INVALID", "recorded read error needs code and message"},
      {"bytesRead above size", script_header + "\n" + script_read(R"("address":4,"size":4,"bytesRead":5)"),
       "INVALID_SIZE", "size exceeds limit"},
      {"payload not hex", script_header + "\n" + script_read(R"("address":4,"size":4,"dataHex":"0g")"),
       "HEX_INVALID", ""},
      {"payload of other length",
       script_header + "\n" + script_read(R"("address":4,"size":4,"bytesRead":2,"dataHex":"00")"),
       "LEGACY_RECORDING_INVALID", "read length differs from payload"},
      {"payload and readOmitted",
       script_header + "\n" + script_read(R"("address":4,"size":1,"bytesRead":1,"dataHex":"00","readOmitted":false)"),
       "LEGACY_RECORDING_INVALID", "read cannot have payload and readOmitted"},
      {"complete but short",
       script_header + "\n" + script_read(R"("address":4,"size":2,"bytesRead":1,"dataHex":"00","complete":true)"),
       "LEGACY_RECORDING_INVALID", "read completeness disagrees with length"},
  };
  for (const Case& c : cases) {
    Result<LegacyRecording> read = parse_legacy_recording(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().code, c.code) << c.name << ": " << read.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().message, c.message) << c.name;
    }
    EXPECT_TRUE(read.error().details.is_null()) << c.name;
  }
}

TEST(HistoricalRecordingReader, AcceptsReadsAtTheirBounds) {
  const std::string accepted[] = {
      R"("address":"0x10","size":16777216)",
      R"("address":4,"size":4,"bytesRead":9,"error":{"code":"PARTIAL_READ","message":"m"})",
      R"("address":4,"size":4,"readOmitted":"find")",
      R"("address":"4","size":"0x4","bytesRead":4,"dataHex":"00010203","complete":true)",
  };
  for (const std::string& members : accepted) {
    EXPECT_TRUE(parse_legacy_recording(script_header + "\n" + script_read(members))) << members;
  }
}

TEST(HistoricalRecordingReader, LinesTolerateMarksAndLineEndings) {
  const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF" + obs_header + "\r\n\r\n \t\n" +
                           R"({"type":"error","observation":{"reads":[7]}})" + "\r\n" +
                           R"({"type":"summary"})";
  Result<LegacyRecording> read = parse_legacy_recording(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->kind, "profile");
  EXPECT_TRUE(read->completed);
  ASSERT_EQ(read->frames.size(), 1u);  // an error frame's reads are not examined
  EXPECT_TRUE(read->events.empty());
  EXPECT_TRUE(read->document.is_null());
}

TEST(HistoricalRecordingReader, SingleDocumentsAreOneCompleteFrame) {
  for (const auto& [schema, type] : {std::pair{"kelbrin.observation.v1", "sample"},
                                     std::pair{"kelbrin.observation-rejection.v1", "rejected"}}) {
    const std::string text = std::string(R"({"reads":[],"schema":")") + schema + R"("})";
    Result<LegacyRecording> read = parse_legacy_recording(text);
    ASSERT_TRUE(read) << schema << read.error().message;
    EXPECT_TRUE(read->completed);
    ASSERT_EQ(read->frames.size(), 1u);
    EXPECT_EQ(compact(read->frames[0]),
              std::string(R"({"observation":)") + text + R"(,"type":")" + type + "\"}");
  }
}

TEST(HistoricalRecordingReader, ValueCountIsBounded) {
  auto values = [](std::size_t count) {
    std::vector<json::Value> out(count, json::make_object({{"type", "error"}}));
    out[0] = json::make_object({{"schema", "kelbrin.observation-log.v1"}, {"type", "header"}});
    return out;
  };
  Result<LegacyRecording> at_limit = build_legacy_recording(values(max_legacy_values));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->frames.size(), max_legacy_values - 1);
  Result<LegacyRecording> above = build_legacy_recording(values(max_legacy_values + 1));
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().code, "RECORDING_LIMIT");
  EXPECT_EQ(above.error().message, "legacy event limit exceeded");
}

TEST(HistoricalRecordingReader, ScriptLogSynthesizesEpochsInOrder) {
  const std::string text =
      R"({"schema":"kelbrin.script.v1","kind":"header","script":"r.mjs","scriptSha256":"s","pid":7})" "\n"
      R"({"kind":"clock","t":5,"epoch":5})" "\n"
      R"({"kind":"emit","record":{"a":1},"epoch":"2"})" "\n"
      R"({"kind":"clock","t":6.5,"epoch":5})" "\n"
      R"({"kind":"read","address":1,"size":1,"readOmitted":true,"epoch":"0x9"})" "\n"
      R"({"kind":"emit"})" "\n"
      R"({"kind":"summary"})";
  Result<LegacyRecording> read = parse_legacy_recording(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->kind, "script");
  EXPECT_TRUE(read->frames.empty());
  EXPECT_EQ(read->events.size(), 5u);
  const json::Value& document = read->document;
  const json::Value* epochs = document.find("epochs");
  ASSERT_NE(epochs, nullptr);
  EXPECT_EQ(compact(*epochs),
            R"([{"clocks":[],"epoch":0,"events":[{"request":{"op":"emit","value":null},"response":{"Ok":null}}],"expectedEmits":[null]},)"
            R"({"clocks":[],"epoch":2,"events":[{"request":{"op":"emit","value":{"a":1}},"response":{"Ok":null}}],"expectedEmits":[{"a":1}]},)"
            R"({"clocks":[5,6.5],"epoch":5,"events":[{"request":{"index":0,"op":"clockUsed","value":5},"response":{"Ok":null}},)"
            R"({"request":{"index":1,"op":"clockUsed","value":6.5},"response":{"Ok":null}}],"expectedEmits":[]},)"
            R"({"clocks":[],"epoch":9,"events":[],"expectedEmits":[]}])");
  json::Value rest = document;
  rest.as_object().erase("epochs");
  rest.as_object().erase("dependencyScope");
  rest.as_object().erase("replayScope");
  EXPECT_EQ(compact(rest),
            R"({"buildKey":null,"clocks":[],"entry":"r.mjs","entrySha256":"s","epoch":0,)"
            R"("events":[{"request":{"op":"emit","value":null},"response":{"Ok":null}}],"legacy":true,)"
            R"("parameters":{},"pid":7,"schema":"kelbrin.script-recording.legacy-v1"})");
}

TEST(HistoricalRecordingReader, ScriptLogWithoutEventsHasTheDefaultEpoch) {
  Result<LegacyRecording> only_header = parse_legacy_recording(script_header);
  ASSERT_TRUE(only_header);
  EXPECT_FALSE(only_header->completed);
  EXPECT_EQ(compact(*only_header->document.find("epochs")),
            R"([{"clocks":[],"epoch":0,"events":[],"expectedEmits":[]}])");
  // Reads alone still create their epoch, and no epoch 0.
  Result<LegacyRecording> reads = parse_legacy_recording(
      script_header + "\n" + script_read(R"("address":1,"size":1,"epoch":3)"));
  ASSERT_TRUE(reads);
  EXPECT_EQ(compact(*reads->document.find("epochs")),
            R"([{"clocks":[],"epoch":3,"events":[],"expectedEmits":[]}])");
  EXPECT_EQ(compact(*reads->document.find("epoch")), "3");
}

}  // namespace
}  // namespace kelbrin::legacy
