// Which numbers of a reader's programs are inputs of the source build, by
// what each address depends on: named forms, and random expression trees
// whose literals the generator itself knows.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "history_fixture.h"
#include "json/writer.h"
#include "recipes/reader_readiness.h"

namespace kelbrin::recipes {
namespace {

using testing::parse;

// Each test writes a reader with one field as JSON text, has check_reader_readiness judge it for a
// target build, and compares the numbers it lists with an expected set. The named forms state that
// set by hand, while the two random tests build it alongside the text, so the expectation comes
// from the generator and not from the code under test. Both routes go through readiness_of and
// listed_numbers, which reduce a readiness document to strings of kind, path and value. Seeds are
// fixed per iteration, so a reader number in a failure trace is enough to rebuild the same field.
const BuildIdentity source_build{"demo", "demo@1", std::string(64, 'a')};
const BuildIdentity other_build{"demo", "demo@2", std::string(64, 'b')};

// Joins by plain concatenation: `head` has to end in a comma, as the three heads below do, and
// `steps` has to be a whole JSON array with its brackets.
std::string frame(std::string_view head, std::string_view steps) {
  return "{" + std::string(head) +
         R"("scope":"the table","limits":{"maxReads":64,"maxBytes":4096,"maxIterations":64,"maxMatches":64},"steps":)" +
         std::string(steps) + "}";
}
constexpr std::string_view selector_head = R"("schema":"kelbrin.bounded-selector.v1",)";
constexpr std::string_view collection_head = R"("schema":"kelbrin.bounded-collection.v1",)";
constexpr std::string_view predicate_head = R"("kind":"predicate","phase":"before",)";
// The trailing `f` is the field name readiness_of writes. Renaming one without the other would
// leave full paths in the listed strings and fail the comparisons.
constexpr std::string_view field_path = "/reader/profile/fields/f/";

// The readiness of a reader whose one field `f` is `field`; `p` and `o` are
// parameters bound to a method, `S` a struct whose one member is located.
json::Value readiness_of(const std::string& field, const BuildIdentity& target) {
  // `field` must be one complete JSON value, because it is spliced in as the value of `f` and the
  // three closing braces after it end `fields`, the inner `profile` and the reader.
  store::RecipeDocument recipe;
  recipe.schema = "kelbrin.recipe.v2";
  recipe.id = "r";
  recipe.reader = parse(R"({"kind":"profile","profile":{"types":{"S":{"kind":"struct","fields":{
      "v":{"offset":{"$value":"o"},"type":"u32"}}}},"fields":{"f":)" +
                        field + "}}}");
  // Both parameters name the method `m`, so `{"$value":"p"}` and `{"$value":"o"}` stand for
  // numbers found per build, and the tests expect neither to be listed.
  recipe.parameters = parse(R"({"p":{"method":"m"},"o":{"method":"m"}})");
  recipe.methods.push_back(parse(R"({"id":"m"})"));
  // The source side is fixed, so passing source_build as `target` asks about the build the numbers
  // came from, and other_build about a different one.
  return check_reader_readiness(recipe, source_build, target);
}

// kind | path below the field | value, for each number listed.
std::set<std::string> listed_numbers(const json::Value& readiness) {
  // Being a set, it ignores the order of the records and folds identical ones together, so a
  // number reported twice under the same kind and path is not noticed here.
  std::set<std::string> listed;
  for (const json::Value& record : readiness.find("addressInputs")->as_array()) {
    const json::Value* kind = record.find("kind");
    if (kind == nullptr || !kind->is_string()) continue;
    const std::string& text = kind->as_string();
    // `formallyBound` is looked up only for a module-rva record, thanks to the short circuit. An
    // RVA given through a parameter is bound and left out, while a written one such as 0x1000 is
    // kept.
    const bool fixed_rva = text == "module-rva" && !record.find("formallyBound")->as_bool();
    // The prefix test takes in both literal-offset and literal-stride. Records of other kinds are
    // dropped, so these tests make no claim about them.
    if (text != "absolute-address" && !text.starts_with("literal-") && !fixed_rva) continue;
    std::string path = record.find("path")->as_string();
    if (path.starts_with(field_path)) path.erase(0, field_path.size());
    // The value keeps its JSON form, so a written number appears with quotes, as "0x10", and an
    // implied offset as a bare 0. Only the presence of `implied` is tested, not what it holds.
    listed.insert(text + "|" + path + "|" + json::to_compact_string(*record.find("value")) +
                  (record.find("implied") != nullptr ? "|implied" : ""));
  }
  return listed;
}

const std::string global = R"({"rva":{"$value":"p"},"targetKind":"module_rva"})";
// The step binds a name `p` of its own: in later steps `{"ref":"p"}` is the pointer that was
// loaded, while `{"$value":"p"}` remains the parameter that says where to load it from.
const std::string read_p = R"({"op":"read","name":"p","type":"pointer","address":)" + global + "}";

// Forms that a list of operators let through or missed, and numbers that
// follow their object. Each listed number blocks the field on another build;
// a fixed address blocks it on any build.
TEST(AddressDependence, NamedForms) {
  // The default layout is the struct `S`, whose member sits at the located `o`. It adds no number
  // of its own, so the expected sets hold only what the steps contribute.
  const auto selector = [](std::string_view steps,
                           std::string_view rest = R"("layout":{"ref":"S"})") {
    return R"({"root":{"selector":)" + frame(selector_head, steps) + "}," + std::string(rest) + "}";
  };
  struct Case {
    const char* name;
    std::string field;
    // Paths are relative to the field, in the form listed_numbers gives. An empty set also states
    // that the field is ready on the other build.
    std::set<std::string> listed;
  } cases[] = {
      {"a mask of two literals added to a loaded pointer",
       selector("[" + read_p + R"(,{"op":"match","address":{"op":"add","operands":[{"ref":"p"},
                   {"op":"and","operands":[{"integer":"0x2000"},{"integer":"0xffff"}]}]}}])"),
       {R"(literal-offset|root/selector/steps/1/address/operands/1/operands/0/integer|"0x2000")",
        R"(literal-offset|root/selector/steps/1/address/operands/1/operands/1/integer|"0xffff")"}},
      {"a scan index starting at the source build's address, count 1",
       selector(
           R"([{"op":"scan","id":"s","index":"i","start":{"integer":"0x140002000"},"count":{"integer":"1"},
                    "maxCount":1,"maxIterations":1,"steps":[{"op":"match","address":{"ref":"i"}}]}])"),
       {R"(absolute-address|root/selector/steps/0/start/integer|"0x140002000")"}},
      {"a loop start added to a loaded pointer",
       selector(
           "[" + read_p +
           R"(,{"op":"scan","id":"s","index":"i","start":{"integer":"0x10"},"count":{"integer":"1"},
                    "maxCount":1,"maxIterations":1,"steps":[{"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"ref":"i"}]}}]}])"),
       {R"(literal-offset|root/selector/steps/1/start/integer|"0x10")"}},
      {"a decode with no offset of part of the bytes read, added to their address",
       selector(R"([{"op":"let","name":"at","value":{"op":"add","operands":[)" + global +
                R"(,{"offset":{"$value":"o"}}]}},
                    {"op":"read","name":"b","type":"bytes","size":16,"address":{"ref":"at"}},
                    {"op":"match","address":{"op":"add","operands":[{"ref":"at"},{"op":"decode","type":"u32","operands":[{"ref":"b"}]}]}}])"),
       {"literal-offset|root/selector/steps/2/address/operands/1/offset|0|implied"}},
      {"a decode of all the bytes read takes them whole",
       selector(
           R"([{"op":"read","name":"b","type":"bytes","size":8,"address":{"op":"add","operands":[)" +
           global +
           R"(,{"offset":{"$value":"o"}}]}},{"op":"match","address":{"op":"decode","type":"pointer","operands":[{"ref":"b"}]}}])"),
       {}},
      {"a decode in a compared value reads at an offset too",
       selector(
           "[" + read_p +
           R"(,{"op":"read","name":"b","type":"bytes","size":16,"address":{"op":"add","operands":[{"ref":"p"},{"offset":{"$value":"o"}}]}},
                    {"op":"assert","test":{"op":"eq","operands":[{"op":"decode","type":"u32","offset":{"integer":"0x4"},"operands":[{"ref":"b"}]},{"integer":"7"}]}},
                    {"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"offset":{"$value":"o"}}]}}])"),
       {R"(literal-offset|root/selector/steps/2/test/operands/0/offset/integer|"0x4")"}},
      {"a pointer decoded from bytes read at it, read with nothing added",
       selector(R"([{"op":"read","name":"b","type":"bytes","size":8,"address":)" + global + R"(},
                    {"op":"read","name":"v","type":"u32","address":{"op":"decode","type":"pointer","operands":[{"ref":"b"}]}},
                    {"op":"match","address":{"op":"add","operands":[{"op":"decode","type":"pointer","operands":[{"ref":"b"}]},{"offset":{"$value":"o"}}]}}])"),
       {"literal-offset|root/selector/steps/1/address|0|implied"}},
      {"a number written as bytes",
       selector("[" + read_p + R"(,{"op":"match","address":{"op":"add","operands":[{"ref":"p"},
                   {"op":"decode","type":"u32","operands":[{"bytes":"10000000"}]}]}}])"),
       {R"(literal-offset|root/selector/steps/1/address/operands/1/operands/0/bytes|"10000000")"}},
      {"a module RVA written in the program",
       selector(
           R"([{"op":"read","name":"p","type":"pointer","address":{"rva":"0x1000","targetKind":"pointer_slot"}},
                    {"op":"match","address":{"op":"add","operands":[{"ref":"p"},{"offset":{"$value":"o"}}]}}])"),
       {R"(module-rva|root/selector/steps/0/address/rva|"0x1000")"}},
      {"a walk's clear mask",
       R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"bounded_collection","item":{"ref":"S"},"program":)" +
           frame(
               collection_head,
               R"([{"op":"walk","id":"w","node":"n","head":{"ref":"address"},"nextOffset":{"$value":"o"},
               "clearMask":"0x1","maxNodes":4,"steps":[{"op":"emit","address":{"ref":"n"}}]}])") +
           "}}",
       {R"(literal-offset|layout/program/steps/0/clearMask|"0x1")"}},
      {"a text at a loaded pointer starts there",
       R"({"root":{"rva":{"$value":"p"},"dereference":true},"pointerChain":[{"offset":{"$value":"o"}}],
           "layout":{"kind":"scalar","size":16,"type":"utf8"}})",
       {}},
      {"a selector's string pointer read in place",
       selector("[" + read_p + R"(,{"op":"match","address":{"ref":"p"}}])",
                R"("type":"utf16","size":32)"),
       {}},
      {"a float[3]'s members follow it",
       R"({"root":{"rva":{"$value":"p"},"dereference":true},"pointerChain":[{"offset":{"$value":"o"},"dereference":false}],
           "layout":{"kind":"array","count":3,"item":{"type":"f32"}}})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is kept in a variable because it is inspected twice and printed whole when the
    // sets differ.
    const json::Value cross = readiness_of(c.field, other_build);
    EXPECT_EQ(listed_numbers(cross), c.listed) << json::to_compact_string(cross);
    EXPECT_EQ(cross.find("ready")->as_bool(), c.listed.empty());
    // Literal offsets and written RVAs still hold on the build they were taken from, but an
    // absolute address does not count even there. The mask case is therefore ready for demo@1 and
    // not for demo@2, while the scan starting at 0x140002000 is ready for neither.
    const bool fixed_address =
        std::any_of(c.listed.begin(), c.listed.end(),
                    [](const std::string& s) { return s.starts_with("absolute-address"); });
    EXPECT_EQ(readiness_of(c.field, source_build).find("ready")->as_bool(), !fixed_address);
  }
}

// A random expression tree of literals and located values, and the
// literals it depends on, kept as it is built.
class TreeGenerator {
 public:
  // One generator serves one tree: literals and lets pile up over calls and are not cleared, so a
  // second tree from the same object would mix its numbers with the first.
  explicit TreeGenerator(std::uint64_t seed) : random_(seed) {}

  struct Built {
    std::string text;
    // True once a located leaf occurs anywhere below, including behind a `let` reference. It
    // decides whether the literals count as offsets or as a fixed address.
    bool located = false;
  };

  // A tree whose own numbers have paths relative to its root ("" is the
  // root); `located_leaves` are expressions of located values. A subtree
  // bound by a `let` is appended to `lets`, let k being step `let_base` + k
  // of `steps_path`, its numbers placed there.
  Built tree(const std::string& path, bool scaled, int depth) {
    // Of the ten outcomes, 0 to 2 give a leaf, 3 a `let`, 4 a `u64` wrapper and 5 to 9 a binary
    // operator. Depth 0 gives a leaf whatever the pick, which is what ends the recursion.
    const int pick = static_cast<int>(random_() % 10);
    if (depth == 0 || pick < 3) {
      if (random_() % 2 == 0) {
        const std::string key = random_() % 2 == 0 ? "integer" : "offset";
        const std::string value = hex(random_() % 0x10000);
        // The literal is noted at the moment its text is made. The value is stored with its
        // quotes, to equal the compact JSON that listed_numbers prints, and the key ends the path,
        // as in "/operands/1/integer".
        literals_.push_back({path + "/" + key, "\"" + value + "\"", scaled});
        return {R"({")" + key + R"(":")" + value + R"("})", false};
      }
      // `located_leaves` must hold at least one entry by now, since the index is taken modulo its
      // size.
      return {located_leaves[random_() % located_leaves.size()], true};
    }
    if (pick == 3) {
      const std::size_t slot = lets.size();
      const std::string name = "t" + std::to_string(slot);
      lets.emplace_back();
      // A bound value lives in a step of its own, so its path restarts there and has no leading
      // slash. With `let_base` 1 and slot 0 under a selector it is "root/selector/steps/1/value".
      // `scaled` is carried over from the place of the reference, as the number still ends up
      // multiplied if the reference does.
      Built inner =
          tree(steps_path + std::to_string(let_base + slot) + "/value", scaled, depth - 1);
      lets[slot] = R"({"op":"let","name":")" + name + R"(","value":)" + inner.text + "}";
      // The reference itself holds no literal, but it passes on whether the bound value is
      // located, so the enclosing expression is classified as if the value stood in place.
      return {R"({"ref":")" + name + R"("})", inner.located};
    }
    if (pick == 4) {
      // The wrapper adds a path level but leaves `scaled` as it was, so a literal under `u64`
      // keeps the kind it would have had without it.
      Built inner = tree(path + "/operands/0", scaled, depth - 1);
      return {R"({"op":"u64","operands":[)" + inner.text + "]}", inner.located};
    }
    static constexpr const char* ops[] = {"add", "sub", "mul", "and", "or",     "xor",
                                          "shl", "shr", "div", "mod", "mul_u64"};
    const std::string op = ops[random_() % std::size(ops)];
    // Under multiplication, shifts, division and remainder a literal acts as a stride, and stays
    // one however deep it sits below. `add`, `sub`, `and`, `or` and `xor` hand down what they
    // received, so a mask added to a pointer is an offset, but the same mask inside a `mul` is a
    // stride.
    const bool inner_scaled = scaled || op == "mul" || op == "shl" || op == "shr" || op == "div" ||
                              op == "mod" || op == "mul_u64";
    // The two operands are built in separate statements because each call draws from the shared
    // random engine and may append lets. Calls placed within one expression could run in either
    // order, and the same seed could then give different trees.
    Built a = tree(path + "/operands/0", inner_scaled, depth - 1);
    Built b = tree(path + "/operands/1", inner_scaled, depth - 1);
    // One located operand is enough: literals beside it are then relative to something the process
    // supplies.
    return {R"({"op":")" + op + R"(","operands":[)" + a.text + "," + b.text + "]}",
            a.located || b.located};
  }

  // kind | path | value of every literal built, the tree's own placed at
  // `root`, in an address that has a value the process gives (`located`)
  // or none.
  std::set<std::string> expected(const std::string& root, bool located) const {
    // Valid only after tree() has run, as it reads the literals recorded there. The kind is
    // settled here and not at the leaf, because a leaf cannot know whether another branch of the
    // address will be located.
    std::set<std::string> out;
    for (const Literal& l : literals_) {
      // Without any located value the whole address is fixed, so even a multiplied literal is an
      // absolute-address. For example, mul(0x10, 0x20) lists both as absolute, and adding a loaded
      // pointer turns both into strides.
      const std::string kind = !located   ? "absolute-address"
                               : l.scaled ? "literal-stride"
                                          : "literal-offset";
      // A leading slash marks a path inside the tree, which gets `root` in front:
      // "/operands/1/integer" becomes "root/selector/steps/2/address/operands/1/integer". Paths of
      // bound values are already complete and stay as they are.
      out.insert(kind + "|" + (l.path.starts_with("/") ? root + l.path : l.path) + "|" + l.value);
    }
    return out;
  }

  // Shares the engine with tree(), so the number of draws a caller makes beforehand is part of
  // what determines the tree for a seed.
  std::uint64_t next() { return random_(); }

  // The caller sets `located_leaves`, `steps_path` and `let_base` before calling tree(), because
  // paths are fixed while the tree is being built. `lets` is output, to be placed in the program
  // starting at step `let_base`.
  std::vector<std::string> located_leaves;
  std::vector<std::string> lets;
  std::string steps_path;
  std::size_t let_base = 0;

 private:
  struct Literal {
    std::string path;   // below the tree's root where it starts with "/"
    std::string value;  // as JSON
    bool scaled;
  };
  static std::string hex(std::uint64_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The body runs at least once, so zero gives "0x0" and not a bare prefix. Digits are put in
    // front: 26 yields `a`, then `1`, giving "0x1a".
    do {
      out.insert(out.begin(), digits[n % 16]);
      n /= 16;
    } while (n != 0);
    return "0x" + out;
  }
  std::mt19937_64 random_;
  std::vector<Literal> literals_;
};

std::string joined(const std::vector<std::string>& steps) {
  std::string out;
  // The comma depends on `out` being non-empty, which works because no step text is empty. No
  // steps at all give an empty string, and the callers add the brackets.
  for (const std::string& s : steps) out += (out.empty() ? "" : ",") + s;
  return out;
}

// A tree in address position (a selector's match, a term of a read's
// address, a scan's start, a collection's emit, a predicate's read): what
// kelbrin lists is exactly the literals the tree depends on, and the field
// is ready on another build exactly when there are none.
TEST(AddressDependence, RandomTreesListWhatTheyDependOn) {
  constexpr int readers = 500;
  const std::string located_number = R"({"offset":{"$value":"o"}})";
  for (int n = 0; n < readers; ++n) {
    TreeGenerator generator(0x5eed0000 + static_cast<std::uint64_t>(n));
    // The form and depth are drawn before the tree, from the same seed. Forms 0 to 2 are selectors
    // (match, read, scan), 3 is a collection and 4 a predicate guard.
    const int form = static_cast<int>(generator.next() % 5);
    const int depth = 1 + static_cast<int>(generator.next() % 5);
    SCOPED_TRACE("reader " + std::to_string(n) + ", form " + std::to_string(form));
    const bool selector = form <= 2;
    // Only the selector programs begin by reading `p`. The collection and the predicate refer to
    // `address` instead, so each form uses a name that exists in its own program.
    generator.located_leaves = {selector ? R"({"ref":"p"})" : R"({"ref":"address"})",
                                located_number};
    generator.steps_path = selector    ? "root/selector/steps/"
                           : form == 3 ? "layout/program/steps/"
                                       : "guards/0/steps/";
    // A selector's step 0 is the read of `p`, which pushes the lets up by one. This has to agree
    // with the order in which `steps` is filled below, or the expected paths of bound literals are
    // off by one.
    generator.let_base = selector ? 1 : 0;
    const TreeGenerator::Built t = generator.tree("", false, depth);
    std::vector<std::string> steps;
    if (selector) steps.push_back(read_p);
    steps.insert(steps.end(), generator.lets.begin(), generator.lets.end());
    // Taken before the step under test is added, so the current size is its index. A selector with
    // two lets has three steps by now, and the tree goes into "root/selector/steps/3".
    const std::string step = generator.steps_path + std::to_string(steps.size());
    std::set<std::string> expect;
    std::string field;
    if (form == 0) {
      steps.push_back(R"({"op":"match","address":)" + t.text + "}");
      expect = generator.expected(step + "/address", t.located);
    } else if (form == 1) {
      // Here the tree is only the first operand of a sum whose other operand is located. The
      // address is therefore located even if the tree holds nothing but literals, which is why
      // `true` is passed instead of `t.located`.
      steps.push_back(R"({"op":"read","name":"v","type":"u32","address":{"op":"add","operands":[)" +
                      t.text + "," + located_number + "]}}");
      steps.push_back(R"({"op":"match","address":{"op":"add","operands":[{"ref":"p"},)" +
                      located_number + "]}}");
      expect = generator.expected(step + "/address/operands/0", true);
    } else if (form == 2) {
      // The tree reaches the match only through the index `i`. Its literals must be listed at the
      // scan's start, where they are written, while the literal count of 1 must not be listed.
      steps.push_back(
          R"({"op":"scan","id":"s","index":"i","start":)" + t.text +
          R"(,"count":{"integer":"1"},"maxCount":1,"maxIterations":1,"steps":[{"op":"match","address":{"ref":"i"}}]})");
      expect = generator.expected(step + "/start", t.located);
    } else if (form == 3) {
      steps.push_back(R"({"op":"emit","address":)" + t.text + "}");
      expect = generator.expected(step + "/address", t.located);
    } else {
      steps.push_back(R"({"op":"read","name":"v","type":"u32","address":)" + t.text + "}");
      // The 1 that `v` is compared with is not part of an address and so is absent from the
      // expected set. Listing it would fail the test.
      steps.push_back(
          R"({"op":"assert","test":{"op":"eq","operands":[{"ref":"v"},{"integer":"1"}]}})");
      expect = generator.expected(step + "/address", t.located);
    }
    if (selector) {
      field = R"({"root":{"selector":)" + frame(selector_head, "[" + joined(steps) + "]") +
              R"(},"layout":{"ref":"S"}})";
    } else if (form == 3) {
      field =
          R"({"root":{"rva":{"$value":"p"}},"layout":{"kind":"bounded_collection","item":{"ref":"S"},"program":)" +
          frame(collection_head, "[" + joined(steps) + "]") + "}}";
    } else {
      field = R"({"root":{"rva":{"$value":"p"}},"type":"u32","guards":[)" +
              frame(predicate_head, "[" + joined(steps) + "]") + "]}";
    }
    // Only the other build is asked about here; how an absolute address fares on the source build
    // is covered by the named forms.
    const json::Value cross = readiness_of(field, other_build);
    EXPECT_EQ(listed_numbers(cross), expect) << field;
    EXPECT_EQ(cross.find("ready")->as_bool(), expect.empty());
  }
}

// Random roots and pointer chains over a layout: every literal offset is
// listed where it is written, a step that loads with no offset and a read at
// the pointer loaded last at an offset 0 written nowhere, unless a struct
// places the read or it is a text (the string the pointer points at) or an
// array of scalars (its items follow it).
TEST(AddressDependence, RandomChainsListTheirOffsets) {
  constexpr int readers = 300;
  const std::string layouts[] = {
      R"("type":"u32")",
      R"("layout":{"kind":"scalar","size":16,"type":"utf8"})",
      R"("layout":{"kind":"array","count":3,"item":{"type":"f32"}})",
      R"("layout":{"kind":"struct","fields":{"x":{"offset":{"$value":"o"},"type":"u32"},"y":{"offset":"0x4","type":"u32"}}})",
  };
  for (int n = 0; n < readers; ++n) {
    std::mt19937_64 random(0xc4a10000 + static_cast<std::uint64_t>(n));
    SCOPED_TRACE("reader " + std::to_string(n));
    const bool root_loads = random() % 2 == 0;
    const std::size_t layout = random() % std::size(layouts);
    const std::size_t count = random() % 4;
    std::set<std::string> expect;
    std::string chain;
    // Tracks whether the latest step so far loaded a pointer, starting from the root. After the
    // loop it holds the last step's flag, or the root's if the chain is empty.
    bool loads = root_loads;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string at = "pointerChain/" + std::to_string(i) + "/offset";
      const int offset = static_cast<int>(random() % 3);  // literal, located, none
      const bool dereference = random() % 2 == 0;
      std::string step = "{";
      if (offset == 0) {
        // A single digit from 1 to 9 reads the same in decimal and hex, so std::to_string is
        // enough, and the value cannot be mistaken for an implied 0.
        const std::string value = "0x" + std::to_string(1 + random() % 9);
        step += R"("offset":")" + value + R"(",)";
        expect.insert("literal-offset|" + at + "|\"" + value + "\"");
      } else if (offset == 1) {
        step += R"("offset":{"$value":"o"},)";
      } else if (dereference) {
        expect.insert("literal-offset|" + at + "|0|implied");
      }
      // `dereference` is written in each step, so the offset texts above can end in a comma
      // without breaking the JSON.
      step += std::string(R"("dereference":)") + (dereference ? "true" : "false") + "}";
      chain += (i == 0 ? "" : ",") + step;
      loads = dereference;
    }
    // The struct's `y` is at a written 0x4, so this layout is never ready on the other build,
    // whatever the chain looks like. Its `x` is located and adds nothing.
    if (layout == 3) expect.insert("literal-offset|layout/fields/y/offset|\"0x4\"");
    if (loads && (layout == 0 || layout == 2)) {
      expect.insert("literal-offset|pointerChain/" + std::to_string(count) + "/offset|0|implied");
    }
    const std::string field = std::string(R"({"root":{"rva":{"$value":"p"},"dereference":)") +
                              (root_loads ? "true" : "false") + R"(},"pointerChain":[)" + chain + "]," +
                              layouts[layout] + "}";
    const json::Value cross = readiness_of(field, other_build);
    EXPECT_EQ(listed_numbers(cross), expect) << field;
    EXPECT_EQ(cross.find("ready")->as_bool(), expect.empty()) << field;
  }
}

}  // namespace
}  // namespace kelbrin::recipes
