// Number rows written straight to text give the bytes of their JSON value,
// in one block or streamed through a sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/record_text_writer.h"
#include "json/value.h"
#include "json/writer.h"

namespace kelbrin::json {
namespace {

using Row = std::vector<std::optional<std::uint64_t>>;
constexpr std::string_view row_keys[] = {"a", "bb", "code"};

void fill_row(const void* rows, std::size_t row, std::optional<std::uint64_t>* out) {
  const Row& r = static_cast<const Row*>(rows)[row];
  for (std::size_t k = 0; k < r.size(); ++k) out[k] = r[k];
}

struct CollectingSink final : TextSink {
  std::string text;
  std::size_t pieces = 0;
  void put(std::string_view piece) override {
    text += piece;
    ++pieces;
  }
};

// {"rows": [...]} written by a writer, streamed when `sink` is given.
std::string document(const std::vector<Row>& rows, const TextForm& form, CollectingSink* sink,
                     std::size_t chunk) {
  StoreTextWriter w = sink != nullptr ? StoreTextWriter(form, *sink, chunk) : StoreTextWriter(form);
  w.open_object();
  MemberState state = MemberState::first;
  w.begin_member(state, "rows");
  w.write_number_rows({row_keys, rows.size(), rows.data(), fill_row});
  w.close_object();
  if (sink == nullptr) return std::move(w).take();
  w.flush();
  return sink->text;
}

Value value_of(const std::vector<Row>& rows) {
  Array items;
  for (const Row& row : rows) {
    Object o;
    for (std::size_t k = 0; k < row.size(); ++k) {
      o.set(std::string(row_keys[k]), row[k] ? Value(*row[k]) : Value());
    }
    items.push_back(Value(std::move(o)));
  }
  Object doc;
  doc.set("rows", Value(std::move(items)));
  return Value(std::move(doc));
}

TEST(NumberRowsText, BytesOfTheValueInEveryFormWhetherStreamedOrNot) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::vector<Row> many;
  for (std::uint64_t i = 0; i < 10'000; ++i) {  // more than one streamed batch
    many.push_back({i * 7919, std::nullopt, i % 3 == 0 ? std::optional<std::uint64_t>() : i});
  }
  const std::vector<std::vector<Row>> cases = {
      {},
      {{0, 9, 10}},
      {{99, 100, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt}, {max, 4294967295, 1}},
      many,
  };
  for (const std::vector<Row>& rows : cases) {
    const Value value = value_of(rows);
    for (bool pretty : {true, false}) {
      const TextForm form = pretty ? pretty_output_form : compact_output_form;
      const std::string expected = pretty ? to_pretty_string(value) : to_compact_string(value);
      EXPECT_EQ(document(rows, form, nullptr, 0), expected) << rows.size() << " rows";
      for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
        CollectingSink sink;
        EXPECT_EQ(document(rows, form, &sink, chunk), expected) << rows.size() << " rows";
        if (rows.size() == many.size()) {
          EXPECT_GT(sink.pieces, 1u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin::json
