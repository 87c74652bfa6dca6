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
#include "json_test_support.h"

namespace kelbrin::json {
namespace {

using Row = std::vector<std::optional<std::uint64_t>>;
constexpr std::string_view row_keys[] = {"a", "bb", "code"};

void fill_row(const void* rows, std::size_t row, std::optional<std::uint64_t>* out) {
  const Row& r = static_cast<const Row*>(rows)[row];
  for (std::size_t k = 0; k < r.size(); ++k) out[k] = r[k];
}

using testing::CollectingSink;

// {"n": {"n": ... {"rows": [...]}}} (`depth` levels of "n") written by a
// writer, streamed when `sink` is given; the rows in one table, or made in
// batches of the sizes `batches` gives in turn (cycling) when it has any.
std::string document(const std::vector<Row>& rows, const TextForm& form, CollectingSink* sink,
                     std::size_t chunk, std::size_t depth = 0,
                     const std::vector<std::size_t>& batches = {}) {
  StoreTextWriter w = sink != nullptr ? StoreTextWriter(form, *sink, chunk) : StoreTextWriter(form);
  w.open_object();
  for (std::size_t level = 0; level < depth; ++level) {
    MemberState outer = MemberState::first;
    w.begin_member(outer, "n");
    w.open_object();
  }
  MemberState state = MemberState::first;
  w.begin_member(state, "rows");
  if (batches.empty()) {
    w.write_number_rows({row_keys, rows.size(), rows.data(), fill_row});
  } else {
    w.open_number_rows(row_keys);
    std::size_t first = 0;
    for (std::size_t b = 0; first < rows.size(); ++b) {
      const std::size_t n = std::min(batches[b % batches.size()], rows.size() - first);
      w.append_number_rows(n, rows.data(), fill_row, first);
      first += n;
    }
    w.close_number_rows();
  }
  for (std::size_t level = 0; level < depth; ++level) w.close_object();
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

Value nested(Value value, std::size_t depth) {
  for (std::size_t level = 0; level < depth; ++level) value = make_object({{"n", std::move(value)}});
  return value;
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

// Deep in a document the text between the numbers of a row grows long with
// its indentation: still the value's bytes.
TEST(NumberRowsText, DeeplyIndentedRowsAreTheValuesBytes) {
  const std::vector<Row> rows = {{1, std::nullopt, 3}, {40, 50, 60}};
  for (std::size_t depth : {std::size_t{12}, std::size_t{40}}) {
    const Value value = nested(value_of(rows), depth);
    EXPECT_EQ(document(rows, pretty_output_form, nullptr, 0, depth), to_pretty_string(value)) << depth;
    EXPECT_EQ(document(rows, compact_output_form, nullptr, 0, depth), to_compact_string(value)) << depth;
  }
}

// Rows made batch by batch (empty batches among them, a first batch that is
// empty, one row at a time) give the bytes of one table of all of them.
TEST(NumberRowsText, RowsMadeBatchByBatchAreTheBytesOfOneTable) {
  std::vector<Row> rows;
  for (std::uint64_t i = 0; i < 9'000; ++i) rows.push_back({i, i % 5 == 0 ? std::nullopt : std::optional(i * 3), 7});
  const std::vector<std::vector<std::size_t>> patterns = {{1}, {0, 3, 1000}, {4096}, {9'000}};
  for (const std::vector<Row>& table : {std::vector<Row>{}, std::vector<Row>(rows.begin(), rows.begin() + 1), rows}) {
    for (std::size_t depth : {std::size_t{0}, std::size_t{12}}) {
      const Value value = nested(value_of(table), depth);
      for (const std::vector<std::size_t>& batches : patterns) {
        EXPECT_EQ(document(table, pretty_output_form, nullptr, 0, depth, batches),
                  to_pretty_string(value)) << table.size() << " rows, depth " << depth;
        CollectingSink sink;
        EXPECT_EQ(document(table, compact_output_form, &sink, 4096, depth, batches),
                  to_compact_string(value)) << table.size() << " rows, depth " << depth;
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin::json
