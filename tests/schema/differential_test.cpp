// Our validator against python3-jsonschema on the templates and mutations
// of them: a key removed, an unknown key added, a value replaced by one of
// another type, a string made to break a pattern. Both must give the same
// valid/invalid verdict for every case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "schema/document_validation.h"
#include "schema/schema_catalog.h"
#include "schema/templates.h"

namespace kelbrin::schema {
namespace {

// Compares validate_document with a Python validator on template documents and random mutations of
// them. The test first records its own verdict for each document, then writes the schemas and
// documents to a temporary JSON file, runs the Python script on it and reads back a list of
// verdicts. The two lists are matched by index alone, so a verdict and its case must be added
// together and in the same order. Without Python or its jsonschema package the test is skipped.
constexpr const char* python = "/usr/bin/python3";
constexpr int mutations_per_template = 12;

using Step = std::variant<std::string, std::size_t>;
using Path = std::vector<Step>;

// Lists a value before its children, starting with the empty path of the root: {"a":[1]} gives [],
// ["a"] and ["a", 0]. The path is one shared buffer, so each push needs its pop before the next
// sibling; out receives copies.
void collect_paths(const json::Value& v, Path& at, std::vector<Path>& out) {
  out.push_back(at);
  if (v.is_object()) {
    for (const auto& m : v.as_object()) {
      at.emplace_back(m.key);
      collect_paths(m.value, at, out);
      at.pop_back();
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.as_array().size(); ++i) {
      at.emplace_back(i);
      collect_paths(v.as_array()[i], at, out);
      at.pop_back();
    }
  }
}

// Follows the first length steps, so passing one less than the path's size gives the parent. The
// path must come from this same document, since no step is checked.
json::Value* at_path(json::Value& root, const Path& path, std::size_t length) {
  json::Value* cur = &root;
  for (std::size_t i = 0; i < length; ++i) {
    if (const auto* key = std::get_if<std::string>(&path[i])) cur = cur->find(*key);
    else cur = &cur->as_array()[std::get<std::size_t>(path[i])];
  }
  return cur;
}

json::Value other_type(const json::Value& v, std::mt19937& rng) {
  const json::Value choices[] = {json::Value(nullptr), json::Value(true), json::Value(7), json::Value(-3),
                                 json::Value(2.5), json::Value("text"), json::Value::array(),
                                 json::Value::object()};
  // Ends because the choices cover several kinds, so at least one differs from whatever kind v
  // has.
  for (;;) {
    const json::Value& c = choices[rng() % std::size(choices)];
    if (c.kind() != v.kind()) return c;
  }
}

// One mutation of `doc`; false when this kind of mutation has no target.
bool mutate(json::Value& doc, int kind, std::mt19937& rng) {
  std::vector<Path> paths;
  Path start;
  collect_paths(doc, start, paths);
  std::vector<Path> candidates;
  for (const auto& p : paths) {
    json::Value* v = at_path(doc, p, p.size());
    // The root has no parent, and its empty path would make size() - 1 wrap around.
    json::Value* parent = p.empty() ? nullptr : at_path(doc, p, p.size() - 1);
    bool ok = false;
    switch (kind) {
      // Elements of arrays are left out: their last step is an index, and the
      // std::get<std::string> in the removal below would throw.
      case 0: ok = parent != nullptr && parent->is_object(); break;  // remove a key
      case 1: ok = v->is_object(); break;                             // add a key
      case 2: ok = !p.empty(); break;                                 // change a type
      case 3: ok = v->is_string(); break;                             // break a pattern
    }
    if (ok) candidates.push_back(p);
  }
  if (candidates.empty()) return false;
  const Path& p = candidates[rng() % candidates.size()];
  json::Value* v = at_path(doc, p, p.size());
  switch (kind) {
    case 0: at_path(doc, p, p.size() - 1)->as_object().erase(std::get<std::string>(p.back())); break;
    case 1: v->as_object().set("unexpectedMember", json::Value(1)); break;
    case 2: *v = other_type(*v, rng); break;
    case 3: {
      const char* breakers[] = {"Z", ":", "/..", "\\", "G0", ""};
      std::string s = v->as_string();
      const char* b = breakers[rng() % std::size(breakers)];
      *v = json::Value(*b == '\0' ? std::string() : (rng() % 2 ? s + b : b + s));
      break;
    }
  }
  return true;
}

TEST(Differential, AgreesWithPythonJsonschema) {
  if (!std::filesystem::exists(python)) GTEST_SKIP() << python << " is not installed";
  std::mt19937 rng(20240611);
  json::Object schemas;
  json::Array cases;
  std::vector<bool> ours;
  for (const auto& entry : template_catalog()) {
    const json::Value& document = *entry.find("document");
    const std::string kind = *kind_of_schema(document.find("schema")->as_string());
    if (!schemas.contains(kind)) schemas.set(kind, *validation_schema_of_kind(kind));
    std::vector<json::Value> docs{document};
    // Twelve rounds try each of the four mutation kinds three times. The extra step in rounds 0,
    // 3, 6 and 9 brings a template to at most 17 documents.
    for (int i = 0; i < mutations_per_template; ++i) {
      json::Value m = document;
      if (mutate(m, i % 4, rng)) docs.push_back(std::move(m));
      // A second mutation on top of the first, now and then.
      if (i % 3 == 0) {
        // Copied before the push_back, which may reallocate docs. If the first mutation found no
        // target, this is the last document kept earlier, possibly the template itself.
        json::Value twice = docs.back();
        if (mutate(twice, static_cast<int>(rng() % 4), rng)) docs.push_back(std::move(twice));
      }
    }
    for (auto& d : docs) {
      auto r = validate_document(d, kind);
      if (!r) {
        // Another error code would mean that validation did not run to a verdict, and it must not
        // be counted as invalid.
        ASSERT_EQ(r.error().code, "SCHEMA_VALIDATION_FAILED") << r.error().message;
      }
      ours.push_back(r.has_value());
      cases.push_back(json::make_object({{"kind", json::Value(kind)}, {"document", std::move(d)}}));
    }
  }
  ASSERT_GE(cases.size(), 300u);

  const auto dir = std::filesystem::temp_directory_path() /
                   ("kelbrin-differential-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const auto input = dir / "cases.json";
  const auto verdicts = dir / "verdicts.json";
  {
    // The enclosing block closes the stream, so the file is complete before Python opens it.
    std::ofstream out(input, std::ios::binary);
    const json::Array& case_list = cases;
    out << json::to_compact_string(json::make_object({{"schemas", json::Value(schemas)}, {"cases", json::Value(case_list)}}));
  }
  const std::string command = std::string(python) + " " + KELBRIN_SOURCE_DIR +
                              "/tests/schema/differential_oracle.py " + input.string() + " " + verdicts.string();
  const int status = std::system(command.c_str());
  std::stringstream output;
  output << std::ifstream(verdicts, std::ios::binary).rdbuf();
  // Removed before the assertions, whose early return would otherwise leave the directory behind;
  // the verdicts are already in memory.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << command;
  if (output.str() == "\"skip\"") GTEST_SKIP() << "python3-jsonschema is not installed";
  auto theirs = json::parse_json(output.str());
  ASSERT_TRUE(theirs) << output.str();
  ASSERT_EQ(theirs->as_array().size(), ours.size());
  int invalid = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    invalid += !ours[i];
    EXPECT_EQ(theirs->as_array()[i].as_bool(), ours[i])
        << json::to_compact_string(*cases[i].find("kind")) << " " << json::to_compact_string(*cases[i].find("document"));
  }
  std::cout << cases.size() << " documents compared, " << invalid << " invalid\n";
}

}  // namespace
}  // namespace kelbrin::schema
