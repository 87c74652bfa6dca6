// A small C game client generated from a seed, in two builds: A, and B made
// by seeded edits of A's source (entries inserted in rows and runs, names
// changed, a call sent to another function, a body moved into a helper,
// imports swapped, a text reworded, a folded name given a body of its own,
// the calls of two near look-alikes swapped, a callee inlined or removed).
// Clients import a few kernel32 functions and hold texts of their own.
// Each shape of the table writes its part of both sources and the layout
// of the data it declares, so an address of A can be carried to B without
// asking the program under test.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelbrin::e2e::generated {

/// A member of a data object: a field, or a table slot named by what it holds.
struct Element {
  std::string key;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

/// What a shape adds to a client.
struct Client {
  std::string source_a, source_b;
  /// Functions of A under another name in B.
  std::map<std::string, std::string> renamed;
  /// Data objects with members, in each build (a scalar has none).
  std::map<std::string, std::vector<Element>> layout_a, layout_b;
  /// Fields read through a pointer: A's function -> each field's offset in
  /// A -> its offset in B.
  std::map<std::string, std::map<std::uint32_t, std::uint32_t>> field_offsets;
  /// Every function of A and the shape that made it.
  std::map<std::string, std::string> shape_of;
  /// Every data object of A (its name in B is the same).
  std::vector<std::string> data;
  /// Imports called, by the names the map gives them: each IAT slot
  /// (`__imp_X`) and each thunk (`X`), the same name in B.
  std::set<std::string> imports;
  /// Names A's source folded onto another function (an alias) -> that
  /// function, whose code the shared address holds.
  std::map<std::string, std::string> folded;
  /// Callers of a folded name -> the function of B their call reaches.
  std::map<std::string, std::string> calls_in_b;
  /// Functions of A that B no longer holds (inlined into their callers,
  /// or removed with their calls): their starts and the calls of them have
  /// no place in B.
  std::set<std::string> gone;
};

/// A row of the generator's table: `emit` writes the shape's code into
/// both sources, its instances numbered by `tag`.
struct Shape {
  const char* name;
  void (*emit)(std::uint32_t& random, const std::string& tag, Client& client);
};

/// The table of shapes, the cases seen answered wrong by earlier rules first.
const std::vector<Shape>& shapes();

/// A client from `seed`: every shape once, in a seeded order, each with
/// seeded sizes, names and edits; `client_entry` calls every function kept.
Client generate(std::uint32_t seed);

}  // namespace kelbrin::e2e::generated
