// Re-location on real builds: exported (node.exe) or named (esbuild.exe,
// buf.exe, from Go's own function table) functions of one build, each
// anchored as the skill teaches (`analyze anchor --kind instruction` at the
// function's start, a wider window where the first matches more than once),
// then re-located on the next build through one `recipes migrate` of a
// recipe holding them, and some of them also one method at a time. The
// names' addresses in the second build, read here and never by kelbrin, are
// the truth: no answer may be wrong; refusals are counted by reason.
//
// Two selections: a sample across function sizes, and every function of a
// family of same-shaped siblings (code that differs only in its constants,
// the look-alikes a re-location most easily confuses). Each is split into
// parts that run as tests of their own, so that a machine with few cores
// spreads them; a part anchors, migrates and checks only its functions.
//
// And the adversarial runs (`RealProgramLookalike`,
// `RealProgramLookalikeFamilies`): the functions a look-alike can take,
// chosen from the truth alone (lookalikes.h), anchored as the skill teaches
// in full and by row windows written by hand; `make truth` runs them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <span>
#include <thread>
#include <tuple>

#include "analyze_e2e_support.h"
#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "lookalikes.h"
#include "program_pairs.h"
#include "real_programs.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using real_programs::Names;
using real_programs::Pair;
using real_programs::PeFile;
using real_programs::pairs;
using real_programs::sample_parts;
using real_programs::every_name;
using real_programs::truth_names;


// Chunks a family is split into, at most.
constexpr std::size_t max_family_chunks = 24;

// A family of same-shaped functions: every function of the pair whose name
// matches, in chunks of neighbours by address (siblings of one source file
// land in one recipe, as in a user's).
struct Family {
  const char* name;
  const char* pair;  // a name in `pairs`
  const char* names;  // a regular expression the whole name matches
  std::size_t chunks;
  std::array<std::size_t, max_family_chunks> correct_floor;
};

// buf.exe's generated `ProtoReflect` methods, one per protobuf message
// (952): within a file they differ only in the message's index (an
// immediate compared with the table's length, and its offset added). In
// chunks of about 40, a sample part's size. Measured: every anchor at
// their start is refused, as ambiguous (8 and 16 instructions) or, for the
// 9 whose window was unique, because a sibling differs from it only in
// constants (and a few register bytes at most). The chunks fail on any
// sibling answered for another.
//
// node.exe's OpenSSL ASN.1 decoders and encoders (`d2i_X509`, `i2d_X509`, …;
// 357), across a major version: each is `lea r9, [rip+item]; jmp
// ASN1_item_d2i` (or _i2d), the same two instructions around another item,
// with no exception-table entry, padded up to the next sibling. In chunks
// of about 40. On the minor pair, one chunk of them: the codecs of keys and
// their parameters (45), wrappers of that shape beside the decoders of
// their own (`d2i_PrivateKey`, `d2i_AutoPrivateKey`, …) that have an
// exception-table entry. Measured over all 357 on the minor pair: 33
// re-located, none wrong, the rest refused at the anchor (279 leaves whose
// boundary is unproven, 31 invalid as anchors, 14 ambiguous or with a near
// competitor).
const char* const asn1_key_codecs =
    R"((d2i|i2d)_(PrivateKey|PublicKey|AutoPrivateKey|KeyParams|PKCS8_PRIV_KEY_INFO|PBEPARAM|PBE2PARAM|)"
    R"(PBKDF2PARAM|SCRYPT_PARAMS|DSA(PrivateKey|PublicKey|params)|DHx?params|EC(PKParameters|Parameters|)"
    R"(PrivateKey)|RSA(PrivateKey|PublicKey|_PUBKEY|_OAEP_PARAMS|_PSS_PARAMS))(_ex)?)";

// node.exe's V8 type checks (`v8::Value::IsString`, `IsInt8Array`, …),
// `CheckCast`s and typed-array constructors (`v8::Int8Array::New`, …; 138,
// 132 across the major version): a check loads the object's map and
// compares its instance type with one constant (an enum index V8
// renumbers between majors); a `New` is one body around the array kind and
// its message strings, its first 16 instructions the same in every kind.
// Most checks are leaves without an exception-table entry. Measured: all
// but 2 (minor) refused at anchoring (no boundary proof for a leaf, a twin,
// the `New`s ambiguous); across the major version the 14 anchored find no
// match. In 4 chunks.
const char* const v8_checks =
    R"(\?(Is[A-Za-z0-9]+@Value|CheckCast@[A-Za-z0-9]+|New@[A-Za-z0-9]+Array)@v8@@.*)";
// node.exe's OpenSSL accessors (`X509_get0_serialNumber`, `DH_get0_p`,
// `BIO_get_flags`, …; 170): most are `mov rax, [rcx+disp]; ret` (or `lea`)
// around another field displacement; identical bodies are folded into one
// address by the linker, so the siblings left each hold another
// displacement. Measured: 19 (minor) and 10 (major) re-located, the rest
// refused, most as leaves whose boundary is unproven. In 4 chunks.
const char* const openssl_accessors = R"([A-Za-z0-9_]+_(get0_[A-Za-z0-9_]+|(get|set|clear|test)_flags))";
// node.exe's `*_new`, `*_free` and `*_dup` (449): about 100 each of
// `X_new` (`lea rcx, [rip+item]; jmp ASN1_item_new`) and `X_free` (`lea rdx,
// [rip+item]; jmp ASN1_item_free`) and 20 `X_dup` are the ASN.1 wrappers,
// the same code around another item, leaves without an exception-table
// entry; the library's other constructors and destructors of those names
// come along. Measured: 86 (minor) and 80 (major) re-located, the rest
// refused, most at anchoring. In 11 chunks.
const char* const asn1_alloc = R"([A-Za-z0-9_]+_(new|free|dup))";

// Go's value-receiver `String` methods (pointer receivers left out: a
// package path, a type, `String`).
const char* const lefthook_strings = R"((.*/)?[A-Za-z0-9_%-]+\.[A-Za-z_][A-Za-z0-9_]*\.String)";

// buf.exe's code generated by protoc-gen-go, the same code for every
// message, enum and field but for a number:
// - the getters of protovalidate's messages (buf/validate, 274 of about
//   4,700 getters; the package changed between the builds, 111 of them in
//   their bytes): `if x != nil { return x.F }` or the zero value, the same
//   code but for the field's displacement; a oneof's getter compares the
//   case's type (a RIP-relative address) first, a proto2 field's loads
//   through a pointer. Leaf code without an exception-table entry, so no
//   function boundary tells its matches apart;
// - the enums' methods `Enum`, `Descriptor`, `Type`, `Number` and `String`
//   (value receivers) in the well-known types, descriptorpb, cel.dev/expr,
//   protocompile's, protovalidate's and the registry's module/v1 packages
//   (275 of 650; the rest are buf's other registry APIs, refused alike):
//   `Enum` boxes the value with the enum's type (an address), `Descriptor`
//   and `Type` index the file's enum table (a bound, an offset and the
//   table's address), `String` formats that descriptor, `Number` is a bare
//   `ret`;
// - the messages' `Reset`, `String` and deprecated `Descriptor` in
//   buf/validate, cel.dev/expr and descriptorpb (332, with the pointer
//   wrappers the compiler made for 26 of their enums' `String` and
//   `Descriptor`): `String` passes the message's type (an address) to the
//   one formatter, `Reset` clears the message (one store per 16 bytes) and
//   stores its entry of the file's message table (a bound and an offset),
//   `Descriptor` returns the file's raw descriptor and an index path (a
//   call and immediates).
// Type names start upper-case, so the packages' unexported types
// (dynamicpb's, oneof case types) and every other package's methods of
// these names stay out. Measured: none is anchored at its start (each
// window matches its siblings, or differs from one only in constants, or
// the function ends before 16 instructions).
// duckdb.dll's C API over its typed engine, one function per type, the same
// code but for a number (the C API's exports are a few hundred; these are
// the typed ones):
// - the getters `duckdb_value_int8`, `_int16`, …, `_date`, … (most a bare
//   `jmp` to the type's instance of one template, padded with int3, without
//   an exception-table entry) and `duckdb_get_int8`, … (a LogicalType built
//   from the type id, an immediate, the value's cast to it, and the null
//   value of the type: 20 instructions alike but for the immediates, the
//   callees and an operand's width);
// - `duckdb_create_int8`, …: `new Value` (64 bytes) and a jump to the
//   type's constructor, the same 11 instructions but for a register's width
//   and the callee;
// - `duckdb_destroy_*`: `if (*p) { … delete …; *p = nullptr; }`, the same
//   code but for the destructor called; MSVC moved each body into a chained
//   exception-table entry, so the function's own entry ends after its first
//   4 instructions;
// - `duckdb_append_*` (a `jmp` to the type's `BaseAppender::Append<T>`) and
//   `duckdb_bind_*` (a Value built by the type's constructor, passed to the
//   one binder: 26 instructions alike but for the callee and a `movzx`).
// Measured (1.4.1 -> 1.4.4): the getters 17 of 51 re-located (the jumps
// refused as unproven leaves or ambiguous, the `duckdb_get_*` anchored on
// 20 instructions), `create` 6 of 31 and `destroy` 2 of 22 (the rest
// refused at the anchor: their functions end before 8 instructions), append
// and bind 8 of 46 (the binders ambiguous), none wrong. Across 1.1.3 ->
// 1.5.6 the getters re-locate 6 of 41, the rest 3 of 80 (not run here; none
// wrong).
const char* const duckdb_getters =
    R"(duckdb_(value|get)_(bool|boolean|u?int(8|16|32|64)|u?hugeint|float|double|date|time(_ns|_tz)?|)"
    R"(timestamp(_s|_ms|_ns|_tz)?|interval|decimal|varchar(_length)?|blob|bit|bignum|uuid|string|null|value|enum_value))";
const char* const duckdb_create =
    R"(duckdb_create_(bool|boolean|u?int(8|16|32|64)|u?hugeint|float|double|date|time(_ns|_tz)?|)"
    R"(timestamp(_s|_ms|_ns|_tz)?|interval|decimal|varchar(_length)?|blob|bit|bignum|uuid|string|null|value|enum_value))";
const char* const duckdb_destroy = R"(duckdb_destroy_[a-z_]+)";
const char* const duckdb_append_bind =
    R"(duckdb_(append|bind)_(bool|boolean|u?int(8|16|32|64)|u?hugeint|float|double|date|time(_ns|_tz)?|)"
    R"(timestamp(_s|_ms|_ns|_tz)?|interval|decimal|varchar(_length)?|blob|bit|bignum|uuid|string|null|value|enum_value))";
// duckdb.dll's casts to text, `StringCast::Operation<T>` and
// `ConvertToString::Operation<T>` (37 across 1.1.3 -> 1.5.6), one template
// instance per type: the same frame, cookie and call of the one string
// builder around the type's formatter. From 1.4 each `StringCast` instance
// only calls its former body, now a function of its own behind it: the
// `dtime_t` one's old window matches that body once (0x8d7ab0 -> 0x79ecb0,
// the export at 0x79de60 a 23-byte call of it), an answer the names cannot
// judge, counted apart. Measured: 1 re-located, 1 to that body, the rest
// refused (most ambiguous or not found).
const char* const duckdb_string_casts = R"(\?\?\$Operation@.*@(StringCast|ConvertToString)@duckdb@@.*)";
// ggml-base.dll's element-wise op constructors and their `_inplace`
// variants (`ggml_add`, `ggml_sub`, `ggml_relu`, `ggml_gelu_inplace`, …; 61
// a release apart, 47 across the widest span): each spills its arguments
// and calls the op's builder, the same 10 to 12 instructions but for the
// callee (a binary op's own `_impl`, which stores the op's number, an enum
// later releases renumber by inserting ops), the unary op's index passed to
// the one unary builder (an immediate), or the inplace flag. Measured, the
// whole family on both pairs: every one refused at the anchor (its window
// matches its siblings, down to the whole function). One chunk, across the
// widest span.
const char* const ggml_ops =
    R"(ggml_(add|sub|mul|div|add1|sqr|sqrt|log|sin|cos|abs|sgn|neg|step|tanh|elu|relu|leaky_relu|sigmoid|)"
    R"(gelu|gelu_quick|gelu_erf|silu|hardswish|hardsigmoid|exp|expm1|softplus|floor|ceil|round|trunc)(_inplace)?)";
// gguf's typed accessors `gguf_get_val_u8`, `_i8`, …, `_str`,
// `gguf_get_arr_*` and `gguf_set_val_*` (31): a getter checks the key's
// index and its count (the assertion's line, an immediate) and loads the
// value through the type's instance of one template (the callee); a setter
// removes the key and adds it anew through the type's instances of others.
// Measured: 7 (a
// release apart) and 3 (across the widest span) re-located, the rest
// ambiguous at the anchor or (across the widest span) not found.
const char* const ggml_gguf = R"(gguf_(get|set)_(val|arr)_[a-z0-9_]+)";
// llama.dll's getters `llama_model_n_*`, `llama_vocab_*` and `llama_n_*`
// (49 a release apart, 38 across the widest span): either a field's load
// (`mov eax, [rax+disp]` between the spill and the return, the same code
// but for the displacement) or a call of the C++ method behind it (the
// same 7 to 9 instructions but for the callee, and the member's
// displacement added to `this`). Measured, the whole family on
// both pairs, down to the whole function's window: 1 (a release apart)
// re-located, the rest refused at the anchor. One chunk, a release apart.
const char* const llama_getters = R"(llama_(model_n_[a-z_]+|vocab_[a-z_]+|n_[a-z_]+))";
// libvips-cpp.dll's `vips::VImage` members (434 a release apart, 409 across
// the widest span): the operations generated from libvips' introspection
// (`VImage::add`, `subtract`, `invert`, …), each `call("add", (options ?
// options : VImage::option())->set("out", &out)->set("left", *this)->...)`,
// the same code around the names of the operation and its arguments
// (RIP-relative `lea`s: `add` and `subtract` are the same 74 instructions
// but for the address of the operation's name), siblings with as many
// arguments alike but for those addresses; the convenience overloads
// inlined from the header and exported (`sin`, `cos`, … pass an enum index,
// an immediate, to `math`; `pow`, `wop`, `atan2` take a double or a
// vector); the constructors, writers and accessors written by hand.
// Measured, the whole family on both pairs: a release apart 57 re-located,
// the rest refused at the anchor (341 ambiguous, 21 leaves whose boundary
// is unproven, 13 margins, 2 invalid); across the widest span 11
// re-located, 40 anchored find no match, 1 ambiguous, 1 held back (its
// function's measures changed), 356 refused at the anchor. None wrong, also
// with windows of up to the whole function (60 re-located a release apart:
// the siblings of one shape stay ambiguous, a window's RIP-relative
// addresses being no part of its identity). In chunks of about 40 a release
// apart; across the widest span a representative subset: the hand-written
// members, the overloads with constants and the `draw_*` operations (54).
const char* const vipscpp_operations = R"(\?[a-z_0-9]+@VImage@vips@@.*)";
const char* const vipscpp_members =
    R"(\?(pow|wop|atan2|ifthenelse|draw_[a-z]+|call(_option_string)?|new_[a-z_]+|write[a-z_]*|)"
    R"(thumbnail_buffer|region)@VImage@vips@@.*)";
// tsgo.exe's families (described with `families`), in its `internal`
// packages.
const char* const tsgo_factory =
    R"(github\.com/microsoft/typescript-go/internal/ast\.\(\*NodeFactory\)\.New[A-Z][A-Za-z]*)";
const char* const tsgo_predicates = R"(github\.com/microsoft/typescript-go/internal/ast\.Is[A-Z][A-Za-z]*)";
const char* const tsgo_jsdoc_clones =
    R"(github\.com/microsoft/typescript-go/internal/ast\.\(\*JSDoc[A-Za-z]*\)\.Clone)";
const char* const tsgo_strings =
    R"(github\.com/microsoft/typescript-go/internal/[a-z/]+\.[A-Z][A-Za-z0-9_]*\.String)";
const Family families[] = {
    {"buf_ProtoReflect", "buf", R"(.*\.\(\*[A-Za-z0-9_]+\)\.ProtoReflect)", 24,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"node_major_asn1", "node_major", R"((d2i|i2d)_[A-Za-z0-9_]+)", 9, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"node_asn1_keys", "node", asn1_key_codecs, 1, {10}},
    {"node_v8_checks", "node", v8_checks, 4, {0, 0, 0, 0}},
    {"node_major_v8_checks", "node_major", v8_checks, 4, {0, 0, 0, 0}},
    {"node_openssl_accessors", "node", openssl_accessors, 4, {3, 7, 1, 0}},
    {"node_major_openssl_accessors", "node_major", openssl_accessors, 4, {1, 1, 1, 0}},
    {"node_asn1_alloc", "node", asn1_alloc, 11, {3, 4, 0, 6, 5, 15, 4, 7, 13, 0, 6}},
    {"node_major_asn1_alloc", "node_major", asn1_alloc, 11, {3, 4, 0, 5, 5, 15, 3, 7, 11, 0, 5}},
    {"buf_getters", "buf",
     R"(buf\.build/gen/go/bufbuild/protovalidate/protocolbuffers/go/buf/validate\.\(\*[A-Z][A-Za-z0-9_]*\)\.Get[A-Z][A-Za-z0-9_]*)",
     7, {0, 0, 0, 0, 0, 0, 0}},
    {"buf_enums", "buf",
     R"((google\.golang\.org/protobuf/types|google\.golang\.org/genproto|cel\.dev/expr|github\.com/bufbuild/protocompile/internal/gen|buf\.build/gen/go/bufbuild/protovalidate/protocolbuffers/go|buf\.build/gen/go/bufbuild/registry/protocolbuffers/go/buf/registry/module/v1)(/[A-Za-z0-9_-]+)*\.[A-Z][A-Za-z0-9_]*\.(Enum|Descriptor|Type|Number|String))",
     7, {0, 0, 0, 0, 0, 0, 0}},
    {"buf_messages", "buf",
     R"((buf\.build/gen/go/bufbuild/protovalidate/protocolbuffers/go/buf/validate|cel\.dev/expr|google\.golang\.org/protobuf/types/descriptorpb)\.\(\*[A-Z][A-Za-z0-9_]*\)\.(Reset|String|Descriptor))",
     8, {0, 0, 0, 0, 0, 0, 0, 0}},
    // libvips' operation wrappers (`vips_add`, `vips_sin`, `vips_jpegload`,
    // …; 339 of the 397 that call `vips_call_split`, those whose name has
    // this shape; the utilities of that shape are left out by name): each is
    // `va_start; r = vips_call_split("add", ap, in1, in2, out); va_end; return
    // r`, the same 14 to 16 instructions around the address of the
    // operation's name, some with an immediate more (the enum of `vips_sin`,
    // `vips_cos`, … passed to "math"). In chunks of about 40, a release
    // apart. Measured: nearly all are refused at the anchor (8 instructions
    // match their siblings, 16 run past the function's end); the few anchored
    // have more arguments of their own.
    //
    // The GObject type functions `*_get_type` of libvips and of the GLib
    // linked in (117): G_DEFINE_TYPE and glib-mkenums boilerplate, the same
    // code but for the addresses of the static type id and of the
    // registration it calls. In chunks of about 40, across the widest span.
    // Measured: all but a few are refused at the anchor, as ambiguous.
    {"vips_operation", "vips",
     R"(vips_(?!(amiMSBfirst|call|dbuf_string|enum_string|error|error_buffer|existsf|init|)"
     R"(interpolate|iscasepostfix|isdirf|ispoweroftwo|isprefix|malloc|mkdirf|pythagoras|)"
     R"(realpath|region_buffer|rename|rmdirf|shutdown|sink|strdup|strtod|verror|version|)"
     R"(version_string)$)[A-Za-z0-9]+(_const1|_buffer|_source|_target|_mime|_string|1)?)",
     9, {0, 0, 0, 1, 0, 0, 2, 0, 6}},
    {"vips_wide_get_type", "vips_wide", R"([a-z][a-z0-9_]*_get_type)", 3, {0, 0, 2}},
    // libvips' threading and semaphore exports (27), several opening with
    // the same profiling gate (`if (*profiling) gate_start("name: wait")`):
    // 8 instructions of prologue and gate, told apart only by the registers
    // the compiler chose. vips_semaphore_down (0x170b30 -> 0x16e910) took
    // another register in 1.2.4, and its old window matched once there, in
    // another function whose new prologue is its old one (0x156f50, its
    // label "vips_image_real_invalidate: wait"). The migration refuses it,
    // and so does `analyze resolve` in the home that kept 1.1.0: the labels
    // the two functions reference differ.
    {"vips_threads", "vips", R"(vips_{1,2}(semaphore|g|thread|threadpool|threadset|worker|sink)_[a-z_]+)", 1, {4}},
    // lefthook.exe's value-receiver `String` methods (`T.String`; 92 of
    // 2.1.17's 113 and 127 of 1.13.6's 137 are named in both builds):
    // stringer's (an index table and one name string: a bound, the tables'
    // addresses; crypto/tls's `CurveID`, `SignatureScheme`,
    // `ClientAuthType`), switches and arrays over a small enum (reflect's
    // `Kind`, the yaml event types, the glob lexer's tokens: a bound and a
    // jump or name table), and formatters of small value types
    // (`time.Duration`, `netip.Addr`). A minor release apart (the Go
    // compiler too: many windows find no match) and across the major
    // version.
    {"lefthook_strings", "lefthook", lefthook_strings, 3, {15, 8, 3}},
    {"lefthook_major_strings", "lefthook_major", lefthook_strings, 3, {24, 22, 17}},
    // lefthook.exe's generic instantiations (`F[go.shape.int]`, …: the same
    // source compiled once per shape, differing in sizes, strides and the
    // dictionary's offsets): urfave/cli v3's `FlagBase[T, C, VC]` methods and
    // argument parsers per flag type, slices' sort helpers per element shape,
    // sync's `HashTrieMap`, reflect's `TypeAssert`. A minor release apart
    // every one (388, most refused as ambiguous where their shapes share the
    // code); across the major version (cli v3 is new in 2.0) slices' (157).
    {"lefthook_shapes", "lefthook", R"(.*\[.*go\.shape\..*)", 10, {10, 11, 14, 1, 0, 13, 12, 9, 1, 5}},
    {"lefthook_major_shapes", "lefthook_major", R"(slices\.[A-Za-z]+\[.*go\.shape\..*)", 4, {17, 15, 17, 18}},
    // The compiler's equality functions `type:.eq.T` (449 across the major
    // version): the fields compared in order, the same code but for their
    // offsets and widths, leaves without a frame; types of one layout get
    // byte-identical functions. Go 1.27 names them by layout
    // (`type:.eq.M36K4M8`), so only builds of earlier compilers have a
    // truth. Measured, the whole family: 65 re-located, the rest refused at
    // the anchor (212 ambiguous, 132 leaves whose boundary is unproven, 24
    // twin searches over their limit, 15 margins, 1 invalid). A
    // representative subset: net's and crypto's types (51).
    {"lefthook_major_eq", "lefthook_major", R"(type:\.eq\.(net|crypto)/.*)", 1, {4}},
    {"duckdb_getters", "duckdb", duckdb_getters, 2, {10, 3}},
    {"duckdb_create", "duckdb", duckdb_create, 1, {4}},
    {"duckdb_destroy", "duckdb", duckdb_destroy, 1, {1}},
    {"duckdb_append_bind", "duckdb", duckdb_append_bind, 2, {0, 5}},
    {"duckdb_wide_getters", "duckdb_wide", duckdb_getters, 1, {4}},
    {"duckdb_wide_string_casts", "duckdb_wide", duckdb_string_casts, 1, {0}},
    // duckdb.dll's file classes' methods (145, 1.4.4 -> 1.5.6). 1.5 moved the
    // body of the virtual `CompressedFile::Close` (0x9d8c70, in 3 vtables)
    // into a helper of its own (0xa4ec40, the same 177 bytes, called by the
    // destructor, `Initialize` and the new `Close` at 0xa4ed00, which then
    // also closes the child handle); the old window matches that helper once.
    // The migration refuses it: the vtables held the source's function and
    // no pointer in data holds the helper.
    {"duckdb_next_files", "duckdb_next", R"(\?[A-Za-z]+@[A-Za-z]*File[A-Za-z]*@duckdb@@.*)", 4, {1, 0, 3, 5}},
    {"ggml_wide_ops", "ggml_wide", ggml_ops, 1, {0}},
    {"ggml_gguf", "ggml", ggml_gguf, 1, {5}},
    {"ggml_wide_gguf", "ggml_wide", ggml_gguf, 1, {2}},
    {"llama_getters", "llama", llama_getters, 1, {0}},
    // esbuild's value-receiver `String` methods across Go 1.22 -> 1.25: 24
    // of 59 re-located. Not run here: across buf's wide pair its 182 `String`
    // methods (16 re-located) and 64 generic instantiations (5); none wrong.
    {"esbuild_wide_strings", "esbuild_wide", lefthook_strings, 4, {5, 2, 7, 2}},
    {"vipscpp_operations", "vipscpp", vipscpp_operations, 11, {6, 6, 16, 7, 4, 0, 1, 0, 1, 1, 4}},
    {"vipscpp_wide_members", "vipscpp_wide", vipscpp_members, 1, {7}},
    // node.exe built by clang-cl (24.11 -> 24.12, 24.12 -> 26.0). Measured
    // whole, with the release build (correct of all, minor / major; none
    // wrong): the families above, d2i/i2d 34 / 33 of 438, V8's checks 3 / 1
    // of 138, OpenSSL's accessors 33 / 32 of 203, `*_new`/`*_free`/`*_dup`
    // 131 / 108 of 543, refused as on MSVC's builds (most are leaves without
    // an exception-table entry); libuv's exports 153 / 133 of 283; N-API's
    // 55 / 44 of 145; `v8::Isolate`'s methods 38 / 19 of 136; V8's `New`,
    // `Value` and `Cast` 21 / 13 of 66; OpenSSL's `EVP_sha256`, … and
    // `BN_get_rfc*_prime_*` (`lea rax, [rip+table]; ret`, the same code but
    // for the address) 8 / 8 of 117; the ASN.1 item functions `X509_it`, …
    // (the same) none of 180, each a leaf refused at its anchor. Every export
    // (7,089) across the major versions: 2,259 re-located, none wrong (2,909
    // leaves and 1,488 other windows refused at the anchor, 429 unmatched or
    // unresolved, 7 ambiguous, 4 held back by the function check). Here, a
    // chunk of each kind (re-located of the chunk, none wrong):
    // - the key codecs (as `node_asn1_keys`, across the major versions; 15
    //   of 45, 26 leaves refused);
    // - libuv's handle types' functions (33): `uv_idle_*`, `uv_check_*` and
    //   `uv_prepare_*` come from one macro, the same code but for the handle
    //   type and the loop's list they join; the timer, signal, poll, async
    //   and file-watch handles' init/start/stop around theirs (11, across
    //   the major versions);
    // - N-API's `napi_create_*` and `napi_get_value_*` (43): a value checked
    //   and converted, the same frame and status codes around another V8 call
    //   or type check (11, across the major versions; 30 ambiguous);
    // - `v8::Isolate::Get*` (23): getters of the isolate's fields and heap
    //   statistics, several one load at another displacement (15, a minor
    //   release apart; 8 leaves refused).
    {"node24_major_asn1_keys", "node24_major", asn1_key_codecs, 1, {13}},
    {"node24_major_uv_handles", "node24_major",
     R"(uv_(idle|check|prepare|timer|async|signal|poll|fs_event|fs_poll)_[a-z0-9_]+)", 1, {9}},
    {"node24_major_napi", "node24_major", R"(napi_(create|get_value)_[a-z0-9_]+)", 1, {9}},
    {"node24_isolate_getters", "node24", R"(\?Get[A-Za-z0-9]+@Isolate@v8@@.*)", 1, {13}},
    // bun.exe's N-API constructors and readers of values
    // (`napi_create_int32`, `_uint32`, `_double`, `_string_utf8`, …,
    // `napi_get_value_int32`, …; 43), a Zig function per type over
    // JavaScriptCore: the same checks of `env` and of the pending exception,
    // the same call, then the type's conversion; a `get_value`'s first 16
    // instructions are those of its siblings, callee included. Measured
    // (1.2.19 -> 1.2.20): 24 re-located, 13 refused as ambiguous, 6 not
    // found or unresolved; across 1.1.38 -> 1.2.20 (not run here) none
    // re-located (32 not found: Zig's code changed), none wrong.
    {"bun_napi_values", "bun", R"(napi_(create|get_value)_[a-z0-9_]+)", 1, {21}},
    // llhttp's setters and getters (`llhttp_set_lenient_headers`, …,
    // `llhttp_get_http_major`, …; 20): `parser->lenient_flags` with one bit
    // set or cleared, the same 8 instructions but for the bit (an immediate
    // and a scale), or one load from the parser at another displacement;
    // leaves without an exception-table entry. Measured: all 20 refused at
    // the anchor (their boundary is unproven).
    {"bun_llhttp", "bun", R"(llhttp_(set|get)_[a-z_]+)", 1, {0}},
    // libuv's file system requests (`uv_fs_open`, `uv_fs_close`, …; 52):
    // the same 16 instructions setting the request up, the operation's
    // number (an immediate) stored after them, then the same submit or
    // synchronous call. A
    // representative part of bun's libuv exports (308 named in both builds,
    // not run here whole: 144 re-located 1.2.19 -> 1.2.20 and 95 across
    // 1.1.38 -> 1.2.20, none wrong, the rest refused, most at the anchor as
    // leaves whose boundary is unproven or as ambiguous). Measured: 14
    // re-located, 30 refused as ambiguous, 8 unproven leaves.
    {"bun_uv_fs", "bun", R"(uv_fs_[a-z0-9_]+)", 1, {11}},
    // deno.exe's N-API (`napi_*`, `node_api_*`; 156), Rust over V8: the
    // same checks of `env` and of the arguments, the same handle scope and
    // the same clearing of the last error around one V8 call.
    // `napi_create_int32` and `_uint32` are the same 167 bytes but for the
    // callee (`v8::Integer::New` or `NewFromUnsigned`) and a panic
    // location's address; `napi_is_array`, `_arraybuffer`, `_buffer`,
    // `_dataview`, `_date`, `_error` and `_promise` the same 25 instructions
    // but for the type check called; `napi_get_value_int32` and `_uint32`
    // the same 70 but for two callees. In 4 chunks of 39. Measured (2.9.5
    // -> 2.9.6): 73 re-located, 66 refused as ambiguous at the anchor, 9
    // leaves whose boundary is unproven, 4 not found, 2 over the twin
    // search's limit, 1 unresolved, 1 held back (its function's measures
    // changed; it was right); none wrong. Across 2.2.3 -> 2.9.6 (151, not
    // run here) none re-located (95 ambiguous, 20 over the analysis limit,
    // 36 not found), none wrong.
    //
    // deno's libuv for N-API modules (`uv_*`; 51), Rust: `uv_cond_signal`
    // and `uv_cond_broadcast` the same 120 bytes but for the callee,
    // `uv_sem_destroy` and `uv_cond_destroy` the same 411 but for addresses,
    // `uv_idle_*`, `uv_check_*` and the handle accessors leaves (several
    // folded into one address, left out). Measured: 22 re-located, 24
    // leaves whose boundary is unproven, 4 ambiguous, 1 invalid as an
    // anchor.
    //
    // llhttp's exports (33; C by clang-cl, as bun's): the setters
    // `llhttp_set_lenient_*` one flag bit each, the getters one load at
    // another displacement, leaves. Measured: the 27 leaves refused (their
    // boundary is unproven); of the 6 with an exception-table entry, 3
    // re-located, 2 over the twin search's limit, 1 invalid as an anchor.
    {"deno_napi", "deno", R"((napi|node_api)_[a-z0-9_]+)", 4, {21, 18, 8, 19}},
    {"deno_uv", "deno", R"(uv_[a-z0-9_]+)", 1, {20}},
    {"deno_llhttp", "deno", R"(llhttp_[a-z_]+)", 1, {2}},
    // tsgo.exe's syntax tree, across seven months of daily builds
    // (20251126.1 -> 20260707.2), in which the node kinds (`ast.Kind`) were
    // renumbered: the JSDoc kinds from `KindJSDocNullableType` on are one
    // lower (a kind before them removed), so an old sibling's number is a
    // new sibling's:
    // - the factory's constructors `(*NodeFactory).NewXxx` (178 named in
    //   both): the node's data allocated (its type an address), its fields
    //   stored, then `mov eax, Kind; call newNode`; constructors with as many
    //   fields are the same code but for the addresses and the kind.
    //   `NewJSDocPrivateTag` (0x1ff200, kind 0x148) is in the second build
    //   (0x210ae0, 0x147) what `NewJSDocProtectedTag` was, and
    //   `NewJSDocProtectedTag` (0x210e40) now holds 0x148; 20 JSDoc
    //   constructors moved down one. Measured: 11 re-located, the rest refused
    //   (149 ambiguous or twins at the anchor, 7 no longer found). Each
    //   also anchored with 24, 32 and 40 instructions and resolved alone
    //   (531 tries): 9 correct, the rest refused (at the anchor ambiguous,
    //   twins, near competitors or past the function's end; 36 no longer
    //   found: `NewJSDocTypeLiteral`'s 32-instruction window, its kind
    //   changed, finds no match), none wrong. Between the consecutive builds,
    //   kinds unchanged, 21 of 197 re-located;
    // - the predicates `ast.IsXxx` (90): `cmp word [rax], Kind; sete al; ret`,
    //   leaves without an exception-table entry (refused at the anchor: no
    //   boundary proof), and the wider ones (`IsFunctionLike`, kind ranges);
    //   31 re-located;
    // - the JSDoc nodes' `Clone` methods (36): the same call of the node's
    //   constructor (the callee) and of the one clone helper, the fields read
    //   at other offsets. None re-located (31 ambiguous at the anchor, 3 no
    //   longer found, 2 leaves);
    // - the value-receiver `String` methods of the compiler's enums (34;
    //   stringer's index tables, `ast.Kind.String`'s among them): 2
    //   re-located, 22 refused at the anchor (15 with a near competitor, 7
    //   ambiguous), 10 no longer found.
    // Those of the last three with an exception-table entry (95) also
    // anchored with 24 and 32 instructions and resolved alone: 53 correct,
    // the rest refused, none wrong.
    {"tsgo_wide_factory", "tsgo_wide", tsgo_factory, 4, {2, 3, 1, 0}},
    {"tsgo_wide_predicates", "tsgo_wide", tsgo_predicates, 3, {2, 16, 8}},
    {"tsgo_wide_clones", "tsgo_wide", tsgo_jsdoc_clones, 1, {0}},
    {"tsgo_wide_strings", "tsgo_wide", tsgo_strings, 1, {1}},
    // The factory's constructors from the oldest build (176 named in both),
    // where nearly every kind moved: 108 constructors hold their old number
    // plus one (`NewDecorator` 0xaa -> 0xab, `NewArrayTypeNode` 0xbc -> 0xbd,
    // …), the JSDoc ones minus one, and 105 old numbers are another
    // constructor's new one. Measured: 6 re-located, the rest refused (135
    // ambiguous, 12 twins and 10 near competitors at the anchor; 10 no
    // longer found, a Go compiler apart); each also anchored with 8, 16, 24
    // and 32 instructions and resolved alone (704 tries): 12 correct, the
    // rest refused, none wrong. Of the kind predicates from there (47, not
    // run here) 5 re-located; `ast.IsExternalModuleIndicator`'s old body is
    // `isAnExternalModuleIndicatorNode` there (a name new after 20250526.1,
    // the old one now a wrapper of it), which its window finds: the migration
    // holds it back (the function's measures changed), and so does `analyze
    // resolve` in the home that kept the first build.
    {"tsgo_oldest_factory", "tsgo_oldest", tsgo_factory, 4, {1, 0, 1, 0}},
};

// Functions sampled per pair: the same number from each quarter of the
// function sizes, with a fixed seed.
constexpr std::size_t sample_size = 160;
constexpr std::uint32_t sample_seed = 20261216;
// Windows tried at a function's start, in instructions: the skill's default
// first, a wider one where that matches more than once in the first build.
constexpr const char* anchor_windows[] = {"8", "16"};
// Of the anchored methods, every this many is also resolved on its own.
constexpr std::size_t one_at_a_time_stride = 4;
// ... and in the two-core suite every this many-th, in the first part of
// each pair's sample only: each resolve alone matches the pair's two builds
// whole again (the costliest phase of a part), which `make truth` pays for
// in every part and chunk.
constexpr std::size_t suite_one_at_a_time_stride = 16;
bool all_truth_runs();
// kelbrin processes run at once.
constexpr std::size_t parallel_runs = 4;

struct Function {
  std::string_view name;  // in the first build's file
  std::uint32_t from_rva = 0;
  std::uint32_t to_rva = 0;
  std::uint32_t size = 0;
  std::uint32_t site = 0;  // a call of the function, where a run anchors at one
};


/// Functions named in both builds, by size: those that start a `.pdata`
/// function of the first with its size, and those that start none (size 0).
std::vector<Function> named_in_both(const PeFile& from, const Names& every_from, const Names& every_to,
                                    bool go) {
  const Names names_from = truth_names(every_from, go);
  const Names names_to = truth_names(every_to, go);
  std::vector<real_programs::PdataFunction> functions = real_programs::pdata_functions(from);
  std::ranges::stable_sort(functions, {}, &real_programs::PdataFunction::begin);
  // The size of the function that starts at `rva` (the table's last entry
  // there), 0 where none starts.
  const auto size_at = [&](std::uint32_t rva) -> std::uint32_t {
    auto after = std::ranges::upper_bound(functions, rva, {}, &real_programs::PdataFunction::begin);
    if (after == functions.begin() || std::prev(after)->begin != rva) return 0;
    return std::prev(after)->end - rva;
  };
  std::vector<Function> out;
  for (const auto& [name, rva] : names_from) {
    auto other = names_to.find(name);
    if (other == names_to.end()) continue;
    out.push_back({name, rva, other->second, size_at(rva)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Function& a, const Function& b) { return a.size < b.size; });
  return out;
}

/// `sample_size` of the candidates, sampled evenly across sizes.
std::vector<Function> sample(const std::vector<Function>& candidates) {
  std::vector<Function> out;
  std::mt19937 random(sample_seed);
  constexpr std::size_t quarters = 4;
  for (std::size_t q = 0; q < quarters && candidates.size() >= quarters; ++q) {
    std::vector<Function> quarter(candidates.begin() + candidates.size() * q / quarters,
                                  candidates.begin() + candidates.size() * (q + 1) / quarters);
    std::shuffle(quarter.begin(), quarter.end(), random);
    quarter.resize(std::min(quarter.size(), sample_size / quarters));
    out.insert(out.end(), quarter.begin(), quarter.end());
  }
  return out;
}

/// The named functions whose whole name matches `names`, by address.
std::vector<Function> family(const std::vector<Function>& candidates, const char* names) {
  const std::regex pattern(names);
  std::vector<Function> out;
  for (const Function& f : candidates) {
    if (std::regex_match(f.name.begin(), f.name.end(), pattern)) out.push_back(f);
  }
  std::sort(out.begin(), out.end(), [](const Function& a, const Function& b) { return a.from_rva < b.from_rva; });
  return out;
}

// A scratch folder whose runs start the judged program.
struct TruthScratch : Scratch {
  TruthScratch() { set_binary(real_programs::judged_program()); }
};

// Runs `work(i, scratch)` for i in [0, n) on `parallel_runs` threads, each
// with its own scratch folder, all in the home of `shared` (as a user's
// commands share one home): each build is kept and hashed there once. The
// first runs alone, so that the others find what it hashed in the home
// rather than all hashing the same build at once.
void in_parallel(std::size_t n, const Scratch& shared,
                 const std::function<void(std::size_t, const Scratch&)>& work) {
  if (n == 0) return;
  {
    TruthScratch first;
    first.set_home(shared.home());
    work(0, first);
  }
  std::atomic<std::size_t> next{1};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < parallel_runs; ++t) {
    threads.emplace_back([&] {
      TruthScratch scratch;
      scratch.set_home(shared.home());
      for (std::size_t i = next++; i < n; i = next++) work(i, scratch);
    });
  }
  for (std::thread& t : threads) t.join();
}

// Functions of the second build under a name the first build lacks: where
// code moved to a new name (Go 1.24 moved sync.(*Mutex).Lock's code, byte
// for byte, into internal/sync.(*Mutex).Lock), an answer there is that code,
// and the names cannot judge it.
using NewNames = std::map<std::uint32_t, std::string_view>;

NewNames new_names(const Names& from, const Names& to) {
  NewNames out;
  for (const auto& [name, rva] : to) {
    if (!from.contains(name)) out.emplace(rva, name);
  }
  return out;
}

// The name of a build at `rva` (the first, where several share one), or
// none.
std::optional<std::string_view> name_at(const Names& names, std::uint32_t rva) {
  for (const auto& [name, at] : names) {
    if (at == rva) return name;
  }
  return std::nullopt;
}

// Whether each refusal is printed with its function (KELBRIN_TRUTH_REFUSALS
// set): what a change to the rules took or gave, function by function.
bool list_refusals() {
  static const bool set = std::getenv("KELBRIN_TRUTH_REFUSALS") != nullptr;
  return set;
}

// The outcome of one re-location: "correct", "wrong", an answer the names
// cannot judge (under a new name, or the body the named function now only
// forwards to: duckdb.dll 1.4 made each `StringCast::Operation<T>` a call of
// its former code, moved behind it), or why there is no answer ("not
// found", or the refusal's code). A wrong answer names the function that
// starts there, when one does.
struct Tally {
  const NewNames& renamed;
  const Names& target_names;
  const PeFile& target;
  std::map<std::string, std::size_t> counts;
  std::vector<std::string> wrong;
  std::vector<std::string> moved;

  void add(const Function& f, std::optional<std::uint64_t> value, const std::string& refusal) {
    if (!value) {
      ++counts[refusal];
      if (list_refusals()) {
        std::cout << "  refused: " << f.name << " (" << json::hex_address(f.from_rva) << " -> "
                  << json::hex_address(f.to_rva) << "): " << refusal << "\n";
      }
    } else if (*value == f.to_rva) {
      ++counts["correct"];
    } else if (auto it = renamed.find(static_cast<std::uint32_t>(*value)); it != renamed.end()) {
      ++counts["answered under a name new in the target"];
      moved.push_back(std::string(f.name) + " -> " + std::string(it->second));
    } else if (real_programs::forwards_to(target, f.to_rva, static_cast<std::uint32_t>(*value))) {
      ++counts["answered the body its name only forwards to"];
      moved.push_back(std::string(f.name) + " -> its body at " + json::hex_address(*value));
    } else {
      ++counts["wrong"];
      const std::optional<std::string_view> there = name_at(target_names, static_cast<std::uint32_t>(*value));
      wrong.push_back(std::string(f.name) + " (at " + json::hex_address(f.from_rva) + " in the source): answered " +
                      json::hex_address(*value) + (there ? " (" + std::string(*there) + ")" : std::string()) +
                      ", the function is at " + json::hex_address(f.to_rva));
    }
  }
  std::size_t count(const std::string& key) const {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }
  std::string text() const {
    std::string out;
    for (const auto& [key, n] : counts) out += (out.empty() ? "" : ", ") + key + " " + std::to_string(n);
    return out;
  }
};

// The reason a resolution gives no value: "not found" for no match, else
// the first issue's code.
std::string refusal_of(const json::Value& resolution) {
  const json::Value* issues = resolution.find("issues");
  if (issues == nullptr || !issues->is_array() || issues->as_array().empty()) {
    const json::Value* error = resolution.find("error");
    return error != nullptr ? error->find("code")->as_string() : "no value";
  }
  const std::string code = issues->as_array().front().find("code")->as_string();
  return code == "LOCATOR_NO_MATCH" || code == "PATTERN_NOT_FOUND" ? "not found" : code;
}

// The answer of a value: its `value` text (through a caller, the callee;
// its `rva` is where the match is), else its `rva`.
std::optional<std::uint64_t> answer_of(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  if (const json::Value* text = value.find("value"); text != nullptr && text->is_string()) {
    const auto parsed = parse_unsigned_text(text->as_string());
    return parsed ? std::optional<std::uint64_t>(*parsed) : std::nullopt;
  }
  const json::Value* rva = value.find("rva");
  return rva != nullptr && rva->is_u64() ? std::optional<std::uint64_t>(rva->as_u64()) : std::nullopt;
}

std::optional<std::uint64_t> value_of(const json::Value& resolution) {
  const json::Value* value = resolution.find("value");
  if (value == nullptr || !value->is_object()) return std::nullopt;
  return answer_of(*value);
}

// The candidate of a resolution whose only objection is that its function
// plainly differs from the source build's, or that a thin wrapper now
// passes on to it, with that objection's code.
struct FunctionCheckCandidate {
  std::string code;
  std::uint64_t rva = 0;
};
std::optional<FunctionCheckCandidate> extent_mismatch_candidate(const json::Value& resolution) {
  const json::Value* issues = resolution.find("issues");
  const json::Value* values = resolution.find("values");
  if (issues == nullptr || !issues->is_array() || issues->as_array().size() != 1 || values == nullptr ||
      !values->is_array() || values->as_array().size() != 1) {
    return std::nullopt;
  }
  const std::string code = issues->as_array()[0].find("code")->as_string();
  if (code != "FUNCTION_EXTENT_MISMATCH" && code != "FUNCTION_BODY_MOVED") return std::nullopt;
  const std::optional<std::uint64_t> rva = answer_of(values->as_array()[0]);
  if (!rva) return std::nullopt;
  return FunctionCheckCandidate{code, *rva};
}

// The answer a migration withdrew because another answer of the recipe
// landed on the same place (TARGET_ANSWER_CONFLICT), or none.
std::optional<std::uint64_t> conflict_candidate(const json::Value& result) {
  const json::Value* code = result.find("code");
  const json::Value* value = result.find("unverifiedValue");
  if (code == nullptr || !code->is_string() || code->as_string() != "TARGET_ANSWER_CONFLICT" || value == nullptr) {
    return std::nullopt;
  }
  return answer_of(*value);
}

// The pair's two files and its candidates, or why they are not here.
struct Builds {
  fs::path from_exe, to_exe;
  PeFile from_pe, to_pe;
  Names from_names, to_names;  // every name of each
  std::vector<real_programs::PdataFunction> from_pdata;  // the first build's, by start
  std::vector<Function> named;       // named in both, by size (0: no `.pdata` entry)
  std::vector<Function> candidates;  // those of `named` with a `.pdata` entry
  std::string why;
};

Builds builds_of(const Pair& pair) {
  Builds b;
  b.from_exe = real_programs::program_file(pair.package, pair.from, b.why, pair.file);
  if (!b.from_exe.empty()) b.to_exe = real_programs::program_file(pair.package, pair.to, b.why, pair.file);
  if (b.from_exe.empty() || b.to_exe.empty()) return b;
  b.from_pe = real_programs::read_pe(b.from_exe);
  b.to_pe = real_programs::read_pe(b.to_exe);
  b.from_names = every_name(b.from_pe, pair.go);
  b.to_names = every_name(b.to_pe, pair.go);
  b.named = named_in_both(b.from_pe, b.from_names, b.to_names, pair.go);
  b.from_pdata = real_programs::pdata_functions(b.from_pe);
  std::ranges::sort(b.from_pdata, {}, &real_programs::PdataFunction::begin);
  std::ranges::copy_if(b.named, std::back_inserter(b.candidates), [](const Function& f) { return f.size != 0; });
  return b;
}

// How the functions of a run are anchored on the first build.
enum class Anchoring {
  // `anchor_windows` at the start, a longer one only where the first
  // matches several places.
  start,
  // The skill in full: `skill_windows` at the start, else through a caller
  // (`analyze xrefs --to`, a `--kind branch` window of `caller_windows` at
  // each of the first `max_caller_sites` calls).
  skill,
  // At the function's call `Function::site`: a `--kind branch` window of
  // `caller_windows`, the longer where the shorter matches several places.
  call_site,
  // A window written by hand over a row, as the documents page shows: the
  // function's whole code, the padding after it and the first
  // `row_next_instructions` of the function that follows, its first
  // instruction extracted.
  row,
};

// Windows at a function's start the skill teaches, shortest first.
constexpr const char* skill_windows[] = {"16", "32", "64", "128"};
// Windows at a call of the function, shortest first.
constexpr const char* caller_windows[] = {"16", "32"};
// Calls of one function tried as anchors, at most.
constexpr std::size_t max_caller_sites = 3;
// Instructions of the next function a row window ends with.
constexpr std::size_t row_next_instructions = 4;
// Instructions of a row window, at most (longer functions get none).
constexpr std::size_t max_row_instructions = 128;
// Bytes of the longest x86-64 instruction.
constexpr std::uint32_t longest_instruction = 15;

// A method file on the first build, or why there is none.
struct Anchored {
  std::string method;
  std::string refusal;
};

// What an `analyze anchor` refused with: an unresolved capture names its
// first issue; any other refusal its code.
std::string anchor_refusal_of(const json::Value& answer) {
  const json::Value* error = answer.find("error");
  const json::Value* details = error != nullptr ? error->find("details") : nullptr;
  const json::Value* issues = details != nullptr ? details->find("issues") : nullptr;
  return issues != nullptr && issues->is_array() && !issues->as_array().empty() ? refusal_of(*details)
                                                                                 : error_code_of(answer);
}

// Whether a refused anchor matched several places (a longer window may not).
bool competing(const json::Value& answer) {
  const json::Value* error = answer.find("error");
  const json::Value* details = error != nullptr ? error->find("details") : nullptr;
  const json::Value* windows = details != nullptr ? details->find("competingWindows") : nullptr;
  return windows != nullptr && windows->is_u64() && windows->as_u64() >= 2;
}

// The instructions a window that ran past its function's end kept (0 for
// any other refusal).
std::uint64_t retained(const json::Value& answer) {
  const json::Value* error = answer.find("error");
  const json::Value* details = error != nullptr ? error->find("details") : nullptr;
  const json::Value* kept = details != nullptr ? details->find("retained") : nullptr;
  const json::Value* option = details != nullptr ? details->find("option") : nullptr;
  if (kept == nullptr || !kept->is_u64() || option == nullptr || !option->is_string() ||
      option->as_string() != "--instructions") {
    return 0;
  }
  return kept->as_u64();
}

// The first build as the anchoring commands name it.
struct Source {
  const Builds& builds;
  std::string build, product;
  std::vector<std::string> exe() const {
    return {"--exe", builds.from_exe.string(), "--build", build, "--product", product};
  }
};

json::Value anchor_try(const Scratch& scratch, const Source& source, std::uint64_t rva, const char* kind,
                       const char* window, const std::string& id, const fs::path& out) {
  std::vector<std::string> args = {"analyze", "anchor"};
  for (std::string& a : source.exe()) args.push_back(std::move(a));
  for (const std::string& a : {std::string("--rva"), json::hex_address(rva), std::string("--kind"), std::string(kind),
                               std::string("--instructions"), std::string(window), std::string("--id"), id,
                               std::string("--out"), out.string(), std::string("--json")}) {
    args.push_back(a);
  }
  return run_json(scratch, args);
}

// A window of `windows` at `rva`, the next longer only where the shorter
// matches several places; the refusal headed by `what`.
Anchored anchor_widening(const Scratch& scratch, const Source& source, std::uint64_t rva, const char* kind,
                         std::span<const char* const> windows, const char* what, const std::string& id,
                         const fs::path& out) {
  Anchored a;
  for (const char* window : windows) {
    const json::Value answer = anchor_try(scratch, source, rva, kind, window, id, out);
    if (error_code_of(answer) == "none") return {out.string(), {}};
    a.refusal = std::string(what) + " " + anchor_refusal_of(answer);
    if (!competing(answer)) break;
  }
  return a;
}

Anchored anchor_at_start(const Scratch& scratch, const Source& source, const Function& f, const std::string& id,
                         const fs::path& out) {
  return anchor_widening(scratch, source, f.from_rva, "instruction", anchor_windows, "anchor", id, out);
}

Anchored anchor_as_skill_teaches(const Scratch& scratch, const Source& source, const Function& f,
                                 const std::string& id, const fs::path& out) {
  Anchored a;
  for (const char* window : skill_windows) {
    const json::Value answer = anchor_try(scratch, source, f.from_rva, "instruction", window, id, out);
    if (error_code_of(answer) == "none") return {out.string(), {}};
    a.refusal = "anchor " + anchor_refusal_of(answer);
    // No longer window proves where the function's instructions begin.
    if (a.refusal == "anchor INSTRUCTION_BOUNDARY_UNVERIFIED") break;
    // A function shorter than the window: the window of its whole code, as
    // the refusal's next action says.
    if (const std::uint64_t whole = retained(answer); whole != 0) {
      const json::Value shorter =
          anchor_try(scratch, source, f.from_rva, "instruction", std::to_string(whole).c_str(), id, out);
      if (error_code_of(shorter) == "none") return {out.string(), {}};
      a.refusal = "anchor " + anchor_refusal_of(shorter);
      break;
    }
  }
  std::vector<std::string> xrefs = {"analyze", "xrefs"};
  for (std::string& arg : source.exe()) xrefs.push_back(std::move(arg));
  for (const char* arg : {"--to", "", "--json"}) xrefs.push_back(arg);
  xrefs[xrefs.size() - 2] = json::hex_address(f.from_rva);
  const json::Value listed = run_json(scratch, xrefs);
  const json::Value* found = listed.find("data") != nullptr ? listed.find("data")->find("xrefs") : listed.find("xrefs");
  std::vector<std::uint64_t> sites;
  if (found != nullptr && found->is_array()) {
    for (const json::Value& x : found->as_array()) {
      const json::Value* kind = x.find("kind");
      const json::Value* rva = x.find("rva");
      const json::Value* caller = x.find("function");
      if (kind == nullptr || !kind->is_string() || kind->as_string() != "branch" || rva == nullptr || !rva->is_u64()) {
        continue;
      }
      // The function's own jumps (Go's stack check jumps back to its start).
      if (caller != nullptr && caller->is_u64() && caller->as_u64() == f.from_rva) continue;
      sites.push_back(rva->as_u64());
      if (sites.size() == max_caller_sites) break;
    }
  }
  for (const std::uint64_t site : sites) {
    for (const char* window : caller_windows) {
      const json::Value answer = anchor_try(scratch, source, site, "branch", window, id, out);
      if (error_code_of(answer) == "none") return {out.string(), {}};
      a.refusal = "caller " + anchor_refusal_of(answer);
    }
  }
  return a;
}

// The start of the function after `f` in the first build: the next `.pdata`
// entry or name.
std::optional<std::uint32_t> next_start(const Builds& builds, const Function& f) {
  std::optional<std::uint32_t> next;
  for (const real_programs::PdataFunction& p : builds.from_pdata) {
    if (p.begin > f.from_rva && (!next || p.begin < *next)) next = p.begin;
  }
  for (const auto& [name, rva] : builds.from_names) {
    if (rva > f.from_rva && (!next || rva < *next)) next = rva;
  }
  return next;
}

Anchored anchor_row(const Scratch& scratch, const Source& source, const Function& f, const std::string& id,
                    const fs::path& out) {
  const std::optional<std::uint32_t> next = next_start(source.builds, f);
  if (!next || *next - f.from_rva > max_row_instructions * longest_instruction) {
    return {{}, "row: no next function near"};
  }
  // `analyze disassemble` stops at the end of the function it starts in:
  // the row is read on from where each read ended, as a user reads it.
  const std::uint32_t end = *next + row_next_instructions * longest_instruction;
  std::string pattern;
  json::Array codes;
  std::size_t count = 0, after = 0;
  for (std::uint64_t at = f.from_rva, reads = 0; at < end && after < row_next_instructions && reads < 8; ++reads) {
    std::vector<std::string> args = {"analyze", "disassemble"};
    for (std::string& a : source.exe()) args.push_back(std::move(a));
    for (const std::string& a : {std::string("--rva"), json::hex_address(at), std::string("--size"),
                                 std::to_string(end - at), std::string("--max-instructions"),
                                 std::to_string(2 * max_row_instructions), std::string("--json")}) {
      args.push_back(a);
    }
    const json::Value listed = run_json(scratch, args);
    const json::Value* instructions = listed.find("instructions");
    if (instructions == nullptr || !instructions->is_array() || instructions->as_array().empty()) {
      return {{}, "row: " + error_code_of(listed)};
    }
    for (const json::Value& i : instructions->as_array()) {
      const std::uint64_t rva = i.find("rva")->as_u64();
      if (rva >= *next && after == row_next_instructions) break;
      if (rva >= *next) ++after;
      const std::string& hex = i.find("bytes")->as_string();
      std::vector<bool> masked(hex.size() / 2);
      for (const json::Value& m : i.find("maskOffsets")->as_array()) {
        if (m.as_u64() < masked.size()) masked[m.as_u64()] = true;
      }
      for (std::size_t k = 0; k < masked.size(); ++k) {
        pattern += (pattern.empty() ? "" : " ") + (masked[k] ? std::string("??") : hex.substr(2 * k, 2));
      }
      codes.push_back(json::Value(i.find("code")->as_u64()));
      ++count;
      at = rva + masked.size();
    }
  }
  if (count > max_row_instructions) return {{}, "row: the function is longer than a row window"};
  if (after < row_next_instructions) return {{}, "row: undecoded"};
  const std::string sha = real_programs::file_digest(source.builds.from_exe);
  const std::string module = source.builds.from_exe.filename().string();
  const json::Value method = json::make_object({
      {"schema", "kelbrin.locator.v2"},
      {"id", id},
      {"version", json::Value(std::uint64_t{1})},
      {"moduleName", module},
      {"dependsOn", json::Value(json::Array{})},
      {"legacy", json::Value()},
      {"metadata", json::Value()},
      {"output", json::make_object({{"dereference", json::Value(false)},
                                    {"kind", "module_rva"},
                                    {"signed", json::Value(false)},
                                    {"width", json::Value(std::uint64_t{64})}})},
      {"source", json::make_object({{"identity", json::make_object({{"buildKey", source.build},
                                                                    {"executableSha256", sha},
                                                                    {"product", source.product}})},
                                    {"moduleIdentity", json::make_object({{"name", module}, {"sha256", sha}})},
                                    {"rva", json::Value(std::uint64_t{f.from_rva})},
                                    {"value", json::hex_address(f.from_rva)}})},
      {"steps", json::Value(json::Array{
                    json::make_object({{"domain", json::make_object({{"kind", "executable"}})},
                                       {"id", "match"},
                                       {"instructionCodes", json::Value(std::move(codes))},
                                       {"kind", "bytes"},
                                       {"maxHits", json::Value(std::uint64_t{100000})},
                                       {"pattern", pattern}}),
                    json::make_object({{"addend", json::Value(std::uint64_t{0})},
                                       {"id", "output"},
                                       {"input", "match"},
                                       {"instruction", json::Value(std::uint64_t{0})},
                                       {"kind", "extract"},
                                       {"operand", "instruction"},
                                       {"width", json::Value()}})})},
  });
  scratch.write(out.filename(), json::to_pretty_string(method));
  fs::rename(scratch.dir() / out.filename(), out);
  // Resolved on the first build as a user checks what they wrote.
  std::vector<std::string> check = {"analyze", "resolve", "--method", out.string()};
  for (std::string& a : source.exe()) check.push_back(std::move(a));
  check.push_back("--json");
  const json::Value resolved = run_json(scratch, check);
  if (value_of(resolved) != std::optional<std::uint64_t>(f.from_rva)) return {{}, "row " + refusal_of(resolved)};
  return {out.string(), {}};
}

Anchored anchor_at_call(const Scratch& scratch, const Source& source, const Function& f, const std::string& id,
                        const fs::path& out) {
  return anchor_widening(scratch, source, f.site, "branch", caller_windows, "caller", id, out);
}

Anchored anchor_one(Anchoring how, const Scratch& scratch, const Source& source, const Function& f,
                    const std::string& id, const fs::path& out) {
  switch (how) {
    case Anchoring::start:
      return anchor_at_start(scratch, source, f, id, out);
    case Anchoring::skill:
      return anchor_as_skill_teaches(scratch, source, f, id, out);
    case Anchoring::call_site:
      return anchor_at_call(scratch, source, f, id, out);
    case Anchoring::row:
      return anchor_row(scratch, source, f, id, out);
  }
  return {};
}

// The line each run adds to the table `make truth` prints, to the file
// KELBRIN_TRUTH_TABLE names: pair, selection, then right, refused, wrong and
// answers the names cannot judge.
void table_line(const std::string& pair, const std::string& selection, std::size_t right, std::size_t refused,
                std::size_t wrong, std::size_t moved) {
  const char* table = std::getenv("KELBRIN_TRUTH_TABLE");
  if (table == nullptr || *table == 0) return;
  std::ofstream out(table, std::ios::app);
  out << pair << '\t' << selection << '\t' << right << '\t' << refused << '\t' << wrong << '\t' << moved << '\n';
}

// Whether a part resolves methods alone too: always in `make truth`; in
// the suite, the first part of each pair's sample.
enum class Alone : std::uint8_t { truth_runs, first_part };

// Anchors `functions` on the pair's first build, migrates them in one
// recipe to the second, resolves every `one_at_a_time_stride`-th alone
// (see `Alone`), and checks every answer against the names: none wrong,
// at least `floor` correct. `label` heads the counts printed; `selection`
// names the run in the table `make truth` prints.
void relocate(const Pair& pair, const Builds& builds, const std::vector<Function>& functions,
              std::size_t floor, const std::string& label, Anchoring how = Anchoring::start,
              const std::string& selection = "sample", Alone alone_in = Alone::truth_runs) {
  const fs::path& from_exe = builds.from_exe;
  const fs::path& to_exe = builds.to_exe;
  const std::string product = pair.product;
  const std::string from_build = product + "@" + pair.from, to_build = product + "@" + pair.to;
  // Anchored at a call, the answer is the callee the source calls, which
  // the target still has under its name: a function of a new name there
  // is another (the one the call site calls now), not that code moved.
  const NewNames renamed = how == Anchoring::call_site ? NewNames{} : new_names(builds.from_names, builds.to_names);
  const Names& target_names = builds.to_names;

  // Seconds each phase took, printed with the counts.
  std::string phases;
  auto phase_end = [&, start = std::chrono::steady_clock::now()](const char* name) mutable {
    const auto now = std::chrono::steady_clock::now();
    phases += std::string(phases.empty() ? "" : ", ") + name + " " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()) + " s";
    start = now;
  };

  // Anchors on the first build: one method file each, or why there is none.
  TruthScratch main;
  fs::create_directories(main.dir() / "methods");
  std::vector<std::string> anchored(functions.size());
  std::vector<std::string> anchor_refusal(functions.size());
  const Source source{builds, from_build, product};
  in_parallel(functions.size(), main, [&](std::size_t i, const Scratch& scratch) {
    const fs::path out = main.dir() / "methods" / ("f" + std::to_string(i) + ".json");
    Anchored a = anchor_one(how, scratch, source, functions[i], "f" + std::to_string(i), out);
    anchored[i] = std::move(a.method);
    anchor_refusal[i] = std::move(a.refusal);
  });

  phase_end("anchor");

  // The same methods in one recipe, saved on the first build and migrated.
  json::Array methods;
  json::Object parameters, fields;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (anchored[i].empty()) continue;
    const std::string id = "f" + std::to_string(i);
    methods.push_back(json::parse_json(file_bytes(anchored[i])).value_or(json::Value()));
    parameters.set(id, json::make_object({{"method", id}}));
    fields.set(id, json::make_object(
                       {{"root", json::make_object({{"rva", json::make_object({{"$value", id}})},
                                                    {"dereference", json::Value(false)}})},
                        {"type", "u8"}}));
  }
  if (methods.empty()) {
    // Nothing anchored: a recipe needs a method, and every answer is the
    // anchor's refusal.
    Tally refused{renamed, target_names, builds.to_pe, {}, {}, {}};
    for (std::size_t i = 0; i < functions.size(); ++i) refused.add(functions[i], std::nullopt, anchor_refusal[i]);
    std::cout << label << ": " << pair.product << " " << pair.from << " -> " << pair.to << ", "
              << functions.size() << " functions, none anchored: " << refused.text() << "\n";
    table_line(pair.name, selection, refused.count("correct"), functions.size() - refused.count("correct"), 0, 0);
    EXPECT_GE(refused.count("correct"), floor);
    return;
  }
  const std::string module = from_exe.filename().string();
  // A DLL renamed in the second build (llama.dll carries its release in its
  // name) is given to kelbrin as the methods' module, as a user would.
  const bool renamed_file = to_exe.filename() != from_exe.filename();
  const std::vector<std::string> migrate_renamed =
      renamed_file ? std::vector<std::string>{"--module-file", module + "=" + to_exe.string()}
                   : std::vector<std::string>{};
  const std::vector<std::string> resolve_renamed =
      renamed_file ? std::vector<std::string>{"--module", module} : std::vector<std::string>{};
  const json::Value recipe = json::make_object({
      {"schema", "kelbrin.recipe.v2"},
      {"id", "functions"},
      {"methods", json::Value(std::move(methods))},
      {"parameters", json::Value(std::move(parameters))},
      {"reader", json::make_object({{"kind", "profile"},
                                    {"profile", json::make_object({{"schema", "kelbrin.profile.v2"},
                                                                   {"id", "functions"},
                                                                   {"module", module},
                                                                   {"fields", json::Value(std::move(fields))}})}})},
  });
  main.write("recipe.json", json::to_pretty_string(recipe));
  json::Value saved = run_json(main, {"recipes", "save", "--input", "recipe.json", "--exe",
                                      from_exe.string(), "--build", from_build, "--product",
                                      product, "--json"});
  ASSERT_EQ(error_code_of(saved), "none") << error_message_of(saved);
  phase_end("save");
  std::vector<std::string> migrate = {"recipes", "migrate", "functions", "--target-exe", to_exe.string(),
                                      "--target-build", to_build, "--product", product, "--json"};
  migrate.insert(migrate.end() - 1, migrate_renamed.begin(), migrate_renamed.end());
  json::Value migrated = run_json(main, migrate);
  ASSERT_EQ(error_code_of(migrated), "none") << error_message_of(migrated);
  phase_end("migrate");
  const json::Value* steps = migrated.find("data")->find("steps");
  ASSERT_NE(steps, nullptr);
  // Each answer of the migration, or the anchor's refusal; the candidate
  // it held back where one was. A wrong answer shows its method.
  Tally migration{renamed, target_names, builds.to_pe, {}, {}, {}};
  // What resolving each alone must answer: the migration's answer, or the
  // candidate it held back because another answer of the recipe landed on
  // it (one method alone has no other); one held back because its function
  // plainly changed, resolve holds back too.
  std::vector<std::optional<std::uint64_t>> answers(functions.size());
  std::size_t in_recipe = 0;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (anchored[i].empty()) {
      migration.add(functions[i], std::nullopt, anchor_refusal[i]);
      continue;
    }
    ++in_recipe;
    const json::Value* step = steps->find("functions:f" + std::to_string(i));
    ASSERT_NE(step, nullptr) << functions[i].name;
    const json::Value* result = step->find("result");
    const std::string code = result->find("code")->as_string();
    std::optional<std::uint64_t> value;
    if (code == "TARGET_LOCATED") {
      value = parse_unsigned_text(result->find("value")->find("value")->as_string()).value_or(0);
    }
    // A candidate the migration holds back because its function plainly
    // differs from the source's, or because another answer landed on it:
    // counted by whether it was the function.
    const std::optional<FunctionCheckCandidate> extent = extent_mismatch_candidate(*result);
    const std::optional<std::uint64_t> held_back =
        extent ? std::optional<std::uint64_t>(extent->rva) : conflict_candidate(*result);
    const std::size_t wrong_before = migration.wrong.size();
    if (held_back) {
      const std::string reason = extent ? extent->code : "TARGET_ANSWER_CONFLICT";
      migration.add(functions[i], std::nullopt,
                    reason + (*held_back == functions[i].to_rva ? " (was right)" : " (was wrong)"));
    } else {
      // A refusal named with the issue that held the answer back.
      std::string why = code;
      const json::Value* issues = result->find("issues");
      if (!value && issues != nullptr && issues->is_array() && !issues->as_array().empty()) {
        why += " " + issues->as_array().front().find("code")->as_string();
      }
      migration.add(functions[i], value, why);
    }
    if (migration.wrong.size() != wrong_before) {
      migration.wrong.back() += " [" + code + "; method " + file_bytes(anchored[i]) + "]";
    }
    answers[i] = extent ? std::nullopt : held_back ? held_back : value;
  }
  std::cout << label << ": " << pair.product << " " << pair.from << " -> " << pair.to << ", "
            << functions.size() << " functions, one recipes migrate of the " << in_recipe
            << " anchored: " << migration.text() << "\n";
  for (const std::string& m : migration.moved) std::cout << "  moved: " << m << "\n";
  for (const std::string& w : migration.wrong) std::cout << "  wrong: " << w << "\n";
  table_line(pair.name, selection, migration.count("correct"),
             functions.size() - migration.count("correct") - migration.wrong.size() - migration.moved.size(),
             migration.wrong.size(), migration.moved.size());
  EXPECT_EQ(migration.count("wrong"), 0u) << ::testing::PrintToString(migration.wrong);
  EXPECT_GE(migration.count("correct"), floor);

  // Every `one_at_a_time_stride`-th method (`suite_one_at_a_time_stride`-th
  // in the suite) also resolved alone on the
  // second build, in the home that kept the first: it answers as the
  // migration did, measuring the answer's function against the first
  // build's as the migration does.
  std::vector<std::size_t> alone;
  const std::size_t stride = all_truth_runs() ? one_at_a_time_stride : suite_one_at_a_time_stride;
  const bool resolve_alone = all_truth_runs() || alone_in == Alone::first_part;
  for (std::size_t i = 0; resolve_alone && i < functions.size(); i += stride) {
    if (!anchored[i].empty()) alone.push_back(i);
  }
  std::vector<json::Value> resolutions(alone.size());
  in_parallel(alone.size(), main, [&](std::size_t k, const Scratch& scratch) {
    std::vector<std::string> resolve = {"analyze", "resolve", "--method", anchored[alone[k]], "--exe",
                                        to_exe.string(), "--build", to_build, "--product", product, "--json"};
    resolve.insert(resolve.end() - 1, resolve_renamed.begin(), resolve_renamed.end());
    resolutions[k] = run_json(scratch, resolve);
  });
  phase_end("resolve alone");
  Tally one_by_one{renamed, target_names, builds.to_pe, {}, {}, {}};
  for (std::size_t k = 0; k < alone.size(); ++k) {
    const Function& f = functions[alone[k]];
    one_by_one.add(f, value_of(resolutions[k]), refusal_of(resolutions[k]));
    EXPECT_EQ(value_of(resolutions[k]), answers[alone[k]]) << f.name;
  }
  if (resolve_alone) {
    std::cout << "  " << alone.size() << " of them one method at a time: " << one_by_one.text() << "\n";
  } else {
    std::cout << "  none resolved alone here: the first part and make truth do\n";
  }
  for (const std::string& w : one_by_one.wrong) std::cout << "  wrong alone: " << w << "\n";
  std::cout << "  (" << phases << ")\n";
  EXPECT_EQ(one_by_one.count("wrong"), 0u) << ::testing::PrintToString(one_by_one.wrong);
}

// A part of a pair's sample, or a chunk of a family.
struct Part {
  std::size_t of;  // index in `pairs` or `families`
  std::size_t part;
};

void PrintTo(const Part& p, std::ostream* os) { *os << p.of << "/" << p.part; }

std::vector<Part> parts(std::size_t count, auto parts_of) {
  std::vector<Part> out;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < parts_of(i); ++k) out.push_back({i, k});
  }
  return out;
}

// `make truth` (KELBRIN_TRUTH_RUNS=all) runs every part and chunk; the
// suite, which must fit its budget on two cores, the first
// `suite_sample_parts` of each pair's sample and the first
// `suite_family_chunks` of each family: every pair and family is in both
// but those of pairs sampled by `make truth` only, the other parts being
// more of the same selection.
constexpr std::size_t suite_sample_parts = 1;
constexpr std::size_t suite_family_chunks = 1;

bool all_truth_runs() {
  const char* all = std::getenv("KELBRIN_TRUTH_RUNS");
  return all != nullptr && std::string_view(all) == "all";
}

class RealProgramRelocation : public ::testing::TestWithParam<Part> {};

TEST_P(RealProgramRelocation, SampledFunctionsAreFoundOrRefusedNeverWrong) {
  const Pair& pair = pairs[GetParam().of];
  const std::size_t part = GetParam().part;
  if ((part >= suite_sample_parts || pair.make_truth_only) && !all_truth_runs()) {
    GTEST_SKIP() << "a truth run of make truth";
  }
  const Builds builds = builds_of(pair);
  if (builds.from_exe.empty() || builds.to_exe.empty()) GTEST_SKIP() << builds.why;
  const std::vector<Function> sampled = sample(builds.candidates);
  ASSERT_GE(sampled.size(), 150u);
  std::vector<Function> functions;
  for (std::size_t i = part; i < sampled.size(); i += sample_parts) functions.push_back(sampled[i]);
  relocate(pair, builds, functions, pair.correct_floor[part],
           std::string(pair.name) + " sample part " + std::to_string(part + 1) + "/" +
               std::to_string(sample_parts),
           Anchoring::start, "sample", part == 0 ? Alone::first_part : Alone::truth_runs);
}

INSTANTIATE_TEST_SUITE_P(Builds, RealProgramRelocation,
                         ::testing::ValuesIn(parts(std::size(pairs), [](std::size_t) { return sample_parts; })),
                         [](const ::testing::TestParamInfo<Part>& info) {
                           return std::string(pairs[info.param.of].name) + "_part" +
                                  std::to_string(info.param.part + 1);
                         });

// Points `builds` at copies, in `copies`, of its two files whose export
// directories are cleared: a stripped client exports nothing, and every
// exported name is a seed of the whole-build matching that no client gives
// it. The truth stays the originals' names. The copies keep the files'
// names, which the methods carry.
void strip(Builds& builds, const Scratch& copies) {
  for (const auto& [pe, exe, folder] : {std::tuple{&builds.from_pe, &builds.from_exe, "a"},
                                        std::tuple{&builds.to_pe, &builds.to_exe, "b"}}) {
    std::string why;
    const std::string bytes = real_programs::withheld_copy(*pe, false, why);
    ASSERT_FALSE(bytes.empty()) << why;
    fs::create_directories(copies.dir() / folder);
    copies.write(fs::path(folder) / exe->filename(), bytes);
    *exe = copies.dir() / folder / exe->filename();
  }
}

// The sample again between the builds stripped. A pair whose first build
// exports no name (Go's) has nothing to withhold. Run by `make truth`.
class RealProgramStripped : public ::testing::TestWithParam<Part> {};

TEST_P(RealProgramStripped, SampledFunctionsOfStrippedBuildsAreFoundOrRefusedNeverWrong) {
  const Pair& pair = pairs[GetParam().of];
  const std::size_t part = GetParam().part;
  if (!all_truth_runs()) GTEST_SKIP() << "a truth run of make truth";
  Builds builds = builds_of(pair);
  if (builds.from_exe.empty() || builds.to_exe.empty()) GTEST_SKIP() << builds.why;
  if (real_programs::named_exports(builds.from_pe).empty()) GTEST_SKIP() << "the first build exports no name";
  const Scratch copies;
  ASSERT_NO_FATAL_FAILURE(strip(builds, copies));
  const std::vector<Function> sampled = sample(builds.candidates);
  ASSERT_GE(sampled.size(), 150u);
  std::vector<Function> functions;
  for (std::size_t i = part; i < sampled.size(); i += sample_parts) functions.push_back(sampled[i]);
  relocate(pair, builds, functions, 0,
           std::string(pair.name) + " stripped sample part " + std::to_string(part + 1) + "/" +
               std::to_string(sample_parts),
           Anchoring::start, "stripped sample");
}

INSTANTIATE_TEST_SUITE_P(Builds, RealProgramStripped,
                         ::testing::ValuesIn(parts(std::size(pairs), [](std::size_t) { return sample_parts; })),
                         [](const ::testing::TestParamInfo<Part>& info) {
                           return std::string(pairs[info.param.of].name) + "_part" +
                                  std::to_string(info.param.part + 1);
                         });

// The functions whose pair in the whole-build matching of the stripped
// builds the names call wrong (a Go pair's builds as they are: the
// matching reads none of its names), named in both builds: each anchored
// as the skill teaches, its answer must be its namesake or none. A wrong
// pair is where the second route errs; the answer must not follow it.
// Run by `make truth`.
class RealProgramMispaired : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealProgramMispaired, FunctionsTheMatchingPairsWrongAreFoundOrRefusedNeverWrong) {
  const Pair& pair = pairs[GetParam()];
  if (!all_truth_runs()) GTEST_SKIP() << "a truth run of make truth";
  Builds builds = builds_of(pair);
  if (builds.from_exe.empty() || builds.to_exe.empty()) GTEST_SKIP() << builds.why;
  const Scratch copies;
  if (!real_programs::named_exports(builds.from_pe).empty()) {
    ASSERT_NO_FATAL_FAILURE(strip(builds, copies));
  }
  const std::string product = pair.product;
  TruthScratch scratch;
  const json::Value answer =
      run_json(scratch, {"analyze", "matches", "build", "--exe", builds.from_exe.string(), "--build",
                         product + "@" + pair.from, "--product", product, "--target-exe", builds.to_exe.string(),
                         "--target-build", product + "@" + pair.to, "--json"});
  ASSERT_EQ(error_code_of(answer), "none") << error_message_of(answer);
  const json::Value& document = answer.find("data") != nullptr ? *answer.find("data") : answer;
  const real_programs::PairJudge judge(builds.from_pe, builds.to_pe, pair.go);
  std::set<std::uint32_t> mispaired;
  for (const json::Value& m : document.find("matches")->as_array()) {
    const auto source = static_cast<std::uint32_t>(m.find("sourceAddress")->as_u64() - builds.from_pe.image_base);
    const auto target = static_cast<std::uint32_t>(m.find("targetAddress")->as_u64() - builds.to_pe.image_base);
    const real_programs::PairVerdict verdict = judge.judge(source, target);
    if (verdict == real_programs::PairVerdict::wrong || verdict == real_programs::PairVerdict::to_new_name) {
      mispaired.insert(source);
    }
  }
  std::vector<Function> functions;
  std::ranges::copy_if(builds.candidates, std::back_inserter(functions),
                       [&](const Function& f) { return mispaired.contains(f.from_rva); });
  if (functions.empty()) {
    std::cout << pair.name << ": of " << mispaired.size() << " functions paired wrong, none named in both\n";
    return;
  }
  relocate(pair, builds, functions, 0,
           std::string(pair.name) + " functions paired wrong (" + std::to_string(mispaired.size()) + ")",
           Anchoring::skill, "mispaired");
}

INSTANTIATE_TEST_SUITE_P(Builds, RealProgramMispaired, ::testing::Range<std::size_t>(0, std::size(pairs)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(pairs[info.param].name);
                         });

class RealProgramFamily : public ::testing::TestWithParam<Part> {};

TEST_P(RealProgramFamily, EverySiblingIsFoundOrRefusedNeverWrong) {
  const Family& f = families[GetParam().of];
  const Pair* named = std::ranges::find_if(pairs, [&](const Pair& p) { return std::string_view(p.name) == f.pair; });
  ASSERT_NE(named, std::end(pairs)) << f.name << " names no pair " << f.pair;
  const Pair& pair = *named;
  const std::size_t chunk = GetParam().part;
  if ((chunk >= suite_family_chunks || pair.make_truth_only) && !all_truth_runs()) {
    GTEST_SKIP() << "a truth run of make truth";
  }
  const Builds builds = builds_of(pair);
  if (builds.from_exe.empty() || builds.to_exe.empty()) GTEST_SKIP() << builds.why;
  const std::vector<Function> members = family(builds.named, f.names);
  ASSERT_GE(members.size(), f.chunks * 10) << f.name;
  const std::vector<Function> functions(members.begin() + members.size() * chunk / f.chunks,
                                        members.begin() + members.size() * (chunk + 1) / f.chunks);
  relocate(pair, builds, functions, f.correct_floor[chunk],
           std::string(f.name) + " chunk " + std::to_string(chunk + 1) + "/" + std::to_string(f.chunks) +
               " of " + std::to_string(members.size()),
           Anchoring::start, "named families");
}

INSTANTIATE_TEST_SUITE_P(Builds, RealProgramFamily,
                         ::testing::ValuesIn(parts(std::size(families),
                                                   [](std::size_t i) { return families[i].chunks; })),
                         [](const ::testing::TestParamInfo<Part>& info) {
                           return std::string(families[info.param.of].name) + "_chunk" +
                                  std::to_string(info.param.part + 1);
                         });

// Calls whose callee changed: a direct call of a named function in the
// source where the target calls another at that place, while the
// source's callee is still in the target under its name (postgres.exe
// 17.6 -> 18.0: a caller of `escape_json` calls `escape_json_with_len`
// there now). In each function named in both, the first call from its
// start whose callee differs, and the first from its end. Each is
// anchored at the call as the skill's fall-back does, and the answer must
// be the source's callee or none: the call's new callee is wrong,
// whatever its name. One site per callee (two methods of one recipe
// answering one place would conflict), at most `max_changed_callee_sites`
// a pair: those of `named_changed_callees` first, then the others spread
// over the sites by address. Run by `make truth`.
constexpr std::size_t max_changed_callee_sites = 40;

// Callees whose changed call a check from outside found answered wrong.
struct NamedCallee {
  std::string_view pair, callee;
};
constexpr NamedCallee named_changed_callees[] = {
    {"postgres_major", "escape_json"}, {"postgres_major", "pfree"}, {"postgres", "palloc0"}};

struct ChangedCallee {
  Function callee;  // at `site`, the call's
  std::string_view caller, now_calls;
};

std::vector<ChangedCallee> changed_callee_sites(const Pair& pair, const Builds& b) {
  const Names from_truth = truth_names(b.from_names, pair.go), to_truth = truth_names(b.to_names, pair.go);
  std::map<std::uint32_t, std::string_view> from_starts, to_starts;
  for (const auto& [name, rva] : from_truth) from_starts.emplace(rva, name);
  for (const auto& [name, rva] : to_truth) to_starts.emplace(rva, name);
  std::vector<real_programs::PdataFunction> to_pdata = real_programs::pdata_functions(b.to_pe);
  std::ranges::sort(to_pdata, {}, &real_programs::PdataFunction::begin);
  std::vector<ChangedCallee> all;
  std::set<std::string_view> callees;
  std::vector<Function> callers = b.candidates;
  std::ranges::sort(callers, {}, &Function::from_rva);
  for (const Function& f : callers) {
    const auto there = std::ranges::lower_bound(to_pdata, f.to_rva, {}, &real_programs::PdataFunction::begin);
    if (there == to_pdata.end() || there->begin != f.to_rva) continue;
    const std::vector<real_programs::DirectCall> from_calls =
        real_programs::direct_calls(b.from_pe, f.from_rva, f.from_rva + f.size, from_starts);
    const std::vector<real_programs::DirectCall> to_calls =
        real_programs::direct_calls(b.to_pe, there->begin, there->end, to_starts);
    // The first call from the start that differs, and the first from the
    // end: the calls on one side of each are the same.
    const auto named = [](const std::map<std::uint32_t, std::string_view>& starts,
                          const std::vector<real_programs::DirectCall>& calls) {
      std::vector<std::string_view> out;
      for (const real_programs::DirectCall& c : calls) out.push_back(starts.at(c.to));
      return out;
    };
    const std::vector<std::string_view> was = named(from_starts, from_calls), now = named(to_starts, to_calls);
    const std::size_t shorter = std::min(was.size(), now.size());
    std::size_t head = 0, tail = 0;
    while (head < shorter && was[head] == now[head]) ++head;
    while (tail < shorter && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
    std::vector<std::pair<std::size_t, std::size_t>> places;
    if (head < shorter) places.emplace_back(head, head);
    if (tail < shorter) places.emplace_back(was.size() - 1 - tail, now.size() - 1 - tail);
    for (const auto& [k, m] : places) {
      const auto kept = to_truth.find(was[k]);
      if (kept == to_truth.end() || !callees.insert(was[k]).second) continue;
      all.push_back({{was[k], from_calls[k].to, kept->second, 0, from_calls[k].site}, f.name, now[m]});
    }
  }
  std::vector<ChangedCallee> out, rest;
  for (ChangedCallee& c : all) {
    const bool named = std::ranges::any_of(named_changed_callees, [&](const NamedCallee& n) {
      return n.pair == pair.name && n.callee == c.callee.name;
    });
    (named ? out : rest).push_back(c);
  }
  const std::size_t n = std::min(rest.size(), max_changed_callee_sites - std::min(out.size(), max_changed_callee_sites));
  for (std::size_t k = 0; k < n; ++k) out.push_back(rest[k * rest.size() / n]);
  return out;
}

class RealProgramChangedCallee : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealProgramChangedCallee, ACallThatGoesElsewhereNowAnswersItsOldCalleeOrNone) {
  const Pair& pair = pairs[GetParam()];
  if (!all_truth_runs()) GTEST_SKIP() << "a truth run of make truth";
  const Builds builds = builds_of(pair);
  if (builds.from_exe.empty() || builds.to_exe.empty()) GTEST_SKIP() << builds.why;
  const std::vector<ChangedCallee> sites = changed_callee_sites(pair, builds);
  std::vector<Function> functions;
  for (const ChangedCallee& c : sites) {
    functions.push_back(c.callee);
    std::cout << "  chosen: the call at " << json::hex_address(c.callee.site) << " in " << c.caller << " of "
              << c.callee.name << ", which calls " << c.now_calls << " there now\n";
  }
  const std::string label = std::string(pair.name) + " calls whose callee changed";
  if (functions.empty()) {
    std::cout << label << ": none\n";
    return;
  }
  relocate(pair, builds, functions, 0, label, Anchoring::call_site, "changed callees");
}

INSTANTIATE_TEST_SUITE_P(Builds, RealProgramChangedCallee, ::testing::Range<std::size_t>(0, std::size(pairs)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(pairs[info.param].name);
                         });

// The adversarial truth runs: the functions a look-alike can take, chosen
// from the truth alone (lookalikes.h), anchored as the skill teaches in
// full and by a row window written by hand. `make truth` runs every part
// (KELBRIN_TRUTH_RUNS=all); the suite runs those of `suite_truth_runs`:
// two plain parts, and two where a sibling once took the answer
// (duckdb.dll's `ArrayStats::Serialize` through a caller in a run of
// repeated calls, bun.exe's `napi_close_callback_scope` by a row window).
constexpr std::size_t lookalike_parts = 4;
constexpr const char* suite_truth_runs[] = {"esbuild_part1", "ggml_part1", "duckdb_wide_part1",
                                            "bun_wide_part1"};

bool truth_run(const std::string& test) {
  if (all_truth_runs()) return true;
  return std::ranges::find(suite_truth_runs, test) != std::end(suite_truth_runs);
}

// Chosen functions a pair's part runs, at most: KELBRIN_TRUTH_LOOKALIKES
// ("all" or 0: every one), else every one in `make truth` and
// `suite_lookalikes` in the suite (an anchor as the skill teaches lists the
// callers of each: about 6 s of CPU a function in bun.exe).
constexpr std::size_t suite_lookalikes = 16;
// Run first under any limit: the functions a sibling once took.
constexpr std::string_view suite_kept_lookalikes[] = {
    "napi_close_callback_scope", "?Serialize@ArrayStats@duckdb@@SAXAEBVBaseStatistics@2@AEAVSerializer@2@@Z"};

std::size_t lookalike_limit() {
  constexpr std::size_t every = std::numeric_limits<std::size_t>::max();
  if (const char* set = std::getenv("KELBRIN_TRUTH_LOOKALIKES"); set != nullptr && *set != 0) {
    const std::size_t n = std::string_view(set) == "all" ? 0 : static_cast<std::size_t>(std::strtoull(set, nullptr, 10));
    return n == 0 ? every : n;
  }
  return all_truth_runs() ? every : suite_lookalikes;
}

struct Prints {
  std::map<std::uint32_t, real_programs::CodePrint> from, to;
};

Prints prints_of(const Builds& b) {
  return {real_programs::code_prints(b.from_exe, b.from_pe, b.from_names),
          real_programs::code_prints(b.to_exe, b.to_pe, b.to_names)};
}

// The pair's named functions a look-alike can take, by address, each with
// why.
std::vector<std::pair<Function, std::string>> lookalike_functions(const Builds& b, const Prints& prints) {
  std::map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> both;
  std::map<std::string_view, const Function*> by_name;
  for (const Function& f : b.named) {
    both.emplace(f.name, std::pair{f.from_rva, f.to_rva});
    by_name.emplace(f.name, &f);
  }
  std::vector<std::pair<Function, std::string>> out;
  for (real_programs::Lookalike& l : real_programs::choose_lookalikes(b.from_names, prints.from, prints.to, both)) {
    out.emplace_back(*by_name.at(l.name), std::move(l.why));
  }
  std::ranges::sort(out, {}, [](const auto& chosen) { return chosen.first.from_rva; });
  return out;
}

class RealProgramLookalike : public ::testing::TestWithParam<Part> {};

TEST_P(RealProgramLookalike, FunctionsALookalikeCanTakeAreFoundOrRefusedNeverWrong) {
  const Pair& pair = pairs[GetParam().of];
  const std::size_t part = GetParam().part;
  const std::string name = std::string(pair.name) + "_part" + std::to_string(part + 1);
  if (!truth_run(name)) GTEST_SKIP() << "a truth run of make truth";
  const Builds builds = builds_of(pair);
  if (builds.from_exe.empty() || builds.to_exe.empty()) GTEST_SKIP() << builds.why;
  const Prints prints = prints_of(builds);
  ASSERT_FALSE(prints.from.empty() || prints.to.empty()) << "objdump decodes neither build";
  const std::vector<std::pair<Function, std::string>> chosen = lookalike_functions(builds, prints);
  // Every `lookalike_parts`-th; under a limit, those a sibling once took,
  // then those whose code another took, then the others evenly spread.
  std::vector<const std::pair<Function, std::string>*> taken, others;
  std::size_t took_old_code = 0, kept = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const bool taken_over = chosen[i].second.starts_with("its code changed");
    took_old_code += taken_over ? 1 : 0;
    if (i % lookalike_parts != part) continue;
    if (std::ranges::find(suite_kept_lookalikes, chosen[i].first.name) != std::end(suite_kept_lookalikes)) {
      taken.insert(taken.begin() + static_cast<std::ptrdiff_t>(kept++), &chosen[i]);
    } else {
      (taken_over ? taken : others).push_back(&chosen[i]);
    }
  }
  const std::size_t limit = std::max(lookalike_limit(), kept);
  if (taken.size() > limit) taken.resize(limit);
  const std::size_t rest = std::min(others.size(), limit - taken.size());
  for (std::size_t k = 0; k < rest; ++k) taken.push_back(others[k * others.size() / rest]);
  std::ranges::sort(taken, {}, [](const auto* c) { return c->first.from_rva; });
  std::vector<Function> functions;
  for (const auto* c : taken) {
    functions.push_back(c->first);
    std::cout << "  chosen: " << c->first.name << " (" << json::hex_address(c->first.from_rva) << "): " << c->second
              << "\n";
  }
  const std::string label = std::string(pair.name) + " look-alikes part " + std::to_string(part + 1) + "/" +
                            std::to_string(lookalike_parts) + " of " + std::to_string(chosen.size()) + " (" +
                            std::to_string(took_old_code) + " whose old code another took)";
  if (functions.empty()) {
    std::cout << label << ": none\n";
    return;
  }
  relocate(pair, builds, functions, 0, label, Anchoring::skill, "look-alikes");
  relocate(pair, builds, functions, 0, label + ", row windows", Anchoring::row, "look-alike rows");
}

INSTANTIATE_TEST_SUITE_P(Builds, RealProgramLookalike,
                         ::testing::ValuesIn(parts(std::size(pairs), [](std::size_t) { return lookalike_parts; })),
                         [](const ::testing::TestParamInfo<Part>& info) {
                           return std::string(pairs[info.param.of].name) + "_part" +
                                  std::to_string(info.param.part + 1);
                         });

// Every family of look-alikes of one program whole: each exported function
// of node.exe's minor pair whose code (lookalikes.h) another export of the
// first build shares, in chunks by address, anchored as the skill teaches.
constexpr const char* whole_families_pair = "node";
constexpr std::size_t whole_family_chunks = 16;

class RealProgramLookalikeFamilies : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealProgramLookalikeFamilies, EveryMemberIsFoundOrRefusedNeverWrong) {
  const std::size_t chunk = GetParam();
  if (!truth_run("families_chunk" + std::to_string(chunk + 1))) GTEST_SKIP() << "a truth run of make truth";
  const Pair& pair = *std::ranges::find_if(
      pairs, [](const Pair& p) { return std::string_view(p.name) == whole_families_pair; });
  const Builds builds = builds_of(pair);
  if (builds.from_exe.empty() || builds.to_exe.empty()) GTEST_SKIP() << builds.why;
  const Prints prints = prints_of(builds);
  ASSERT_FALSE(prints.from.empty()) << "objdump decodes no function";
  std::map<real_programs::CodePrint, std::size_t> sharing;
  for (const auto& [name, rva] : builds.from_names) {
    if (auto p = prints.from.find(rva); p != prints.from.end()) ++sharing[p->second];
  }
  std::vector<Function> members;
  for (const Function& f : builds.named) {
    auto p = prints.from.find(f.from_rva);
    if (p != prints.from.end() && sharing[p->second] >= 2) members.push_back(f);
  }
  std::ranges::sort(members, {}, &Function::from_rva);
  const std::vector<Function> functions(members.begin() + members.size() * chunk / whole_family_chunks,
                                        members.begin() + members.size() * (chunk + 1) / whole_family_chunks);
  relocate(pair, builds, functions, 0,
           std::string(pair.name) + " families of look-alikes, chunk " + std::to_string(chunk + 1) + "/" +
               std::to_string(whole_family_chunks) + " of " + std::to_string(members.size()),
           Anchoring::skill, "look-alike families");
}

INSTANTIATE_TEST_SUITE_P(Builds, RealProgramLookalikeFamilies, ::testing::Range<std::size_t>(0, whole_family_chunks),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return "chunk" + std::to_string(info.param + 1);
                         });

}  // namespace
}  // namespace kelbrin::e2e
