// Records written straight to command output text give the bytes that the
// JSON value of the same record gives, mended to UTF-8, in both layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/record_union.h"
#include "json/writer.h"

namespace kelbrin::json {
namespace {

struct Entry {
  std::string name;
  std::optional<std::uint32_t> at;
  std::vector<std::string> tags;
  TextMap<std::uint64_t> counts;
  Value extra;
  bool flag = false;
  std::filesystem::path file;
};

// Declared out of key order, so that the two member orders differ.
const Record<Entry>& entry_record() {
  static const auto r = record<Entry>(
      "Entry", unknown_keys::skip, field("name", &Entry::name, codec::text),
      field("at", &Entry::at, codec::optional(codec::u32)),
      field("tags", &Entry::tags, codec::list(codec::text)),
      field("counts", &Entry::counts, codec::map(codec::u64)),
      field("extra", &Entry::extra, codec::any_value, presence::defaulted_optional,
            write_rule::omit_if_absent),
      field("flag", &Entry::flag, codec::boolean), field("file", &Entry::file, codec::path));
  return r;
}

struct Holder {
  std::vector<Entry> entries;
};

const Record<Holder>& holder_record() {
  static const auto r = record<Holder>("Holder", unknown_keys::skip,
                                       field("entries", &Holder::entries, codec::list(entry_record())));
  return r;
}

// The oracle: the record's JSON value, mended as the command line mends it.
std::string value_text(const Holder& holder, const TextForm& form) {
  Value value = write(holder_record(), holder);
  mend_invalid_utf8(value);
  return form.layout == TextLayout::compact ? to_compact_string(value) : to_pretty_string(value);
}

TEST(RecordOutputText, MatchesTheValueWritersInBothLayouts) {
  Object nested;
  nested.set("z", Value("\xff"));
  nested.set("a\xc3", Value(Array{Value(1u), Value("ok")}));
  struct Case {
    const char* name;
    Holder holder;
  };
  const std::vector<Case> cases = {
      {"empty list", {}},
      {"plain entry", {{{"a", 5u, {"x", "y"}, {{"k", 1}}, Value(), true, "dir/f.bin"}}}},
      {"empty members", {{{"", std::nullopt, {}, {}, Value(Object{}), false, ""}}}},
      {"escapes", {{{"q\"b\\s\n\x01\x7f", 0xFFFFFFFFu, {"\t"}, {}, Value(std::int64_t{-3}), false, "x"}}}},
      {"invalid text", {{{"a\xffz", std::nullopt, {"\xc3", "ok"}, {}, Value(nested), true, "p"}}}},
      // Mended, "\xff" becomes U+FFFD (EF BF BD) and sorts before U+1F600 (F0 ...).
      {"mended keys sort again",
       {{{"m", 1u, {}, {{"\xf0\x9f\x98\x80", 1}, {"\xff", 2}}, Value(), false, "p"}}}},
      {"two entries",
       {{{"a", 1u, {}, {}, Value(2.5), false, "p"}, {"b", 2u, {"t"}, {{"k", 0}}, Value(), true, "q"}}}},
  };
  for (const Case& c : cases) {
    for (const TextForm& form : {pretty_output_form, compact_output_form}) {
      SCOPED_TRACE(std::string(c.name) + (form.layout == TextLayout::compact ? " compact" : " pretty"));
      auto text = to_text_checked(holder_record(), c.holder, form);
      ASSERT_TRUE(text) << text.error().reason;
      EXPECT_EQ(*text, value_text(c.holder, form));
    }
  }
}

TEST(RecordOutputText, StoreFormKeepsDeclarationOrder) {
  const Holder holder{{{"a", 1u, {}, {}, Value(), true, "p"}}};
  const std::string store = to_store_text(holder_record(), holder);
  EXPECT_LT(store.find("\"name\""), store.find("\"at\""));
  auto output = to_text_checked(holder_record(), holder, pretty_output_form);
  ASSERT_TRUE(output);
  EXPECT_LT(output->find("\"at\""), output->find("\"name\""));
}

TEST(RecordOutputText, APathWithoutUtf8FailsAsTheValueWriterDoes) {
  const Holder holder{{{"a", 1u, {}, {}, Value(), true, std::filesystem::path("bad\xff")}}};
  auto value = write_checked(holder_record(), holder);
  ASSERT_FALSE(value);
  for (const TextForm& form : {pretty_output_form, compact_output_form}) {
    auto text = to_text_checked(holder_record(), holder, form);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().reason, value.error().reason);
  }
}

}  // namespace
}  // namespace kelbrin::json
