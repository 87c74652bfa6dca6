#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into <out>/<target>/.

With --large, writes only the named inputs too large to commit (fuzz/build.sh
run puts them beside the inputs its runs find), each a hostile file whose
cost a bound must cap:
  matches/match-views100k  a "diaphora" database whose schema table holds
                           100,000 one-line views (6 MB)
  locator/locator-zeros1m  a locator whose one step hits at every byte of
                           1 MiB of zeros in .text (1 MB)
  locator/locator-margin-wildcards  one proved step, a zero and 20,000
                           wildcards, over the same zeros: its margin check
                           must skip the wildcards (1 MB)
  locator/locator-steps-budget  eight steps of 1,000 zeros each over the
                           same zeros: each spends the method's budget (1 MB)

The seeds come from the project's own fixtures: the committed PE fixtures,
the catalog's templates, the examples, the documents the end-to-end tests
keep, and small files built here (diffing databases, gzip streams, bridge
frames, historical logs). fuzz/build.sh merge minimizes them with the
inputs earlier runs found into fuzz/corpus/<target>/.
"""
import glob
import hashlib
import gzip
import io
import json
import os
import sqlite3
import struct
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
out = sys.argv[1]


def seed(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def documents():
    docs = {"template-" + t["name"]: t["document"]
            for t in json.load(open(os.path.join(root, "src/schema/catalog/templates.json")))}
    paths = glob.glob(os.path.join(root, "examples/*.json")) + \
        glob.glob(os.path.join(root, "tests/e2e/golden/**/*.json"), recursive=True)
    for path in paths:
        try:
            docs["file-" + os.path.relpath(path, root).replace("/", "-")] = json.load(open(path))
        except ValueError:
            pass
    return docs


def pe_fixtures():
    return {os.path.basename(p): open(p, "rb").read()
            for p in sorted(glob.glob(os.path.join(root, "tests/fixtures/pe/*")))
            if p.endswith((".exe", ".dll"))}


def pe_sections(data):
    lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, lfanew + 6)[0]
    optional = struct.unpack_from("<H", data, lfanew + 0x14)[0]
    table = lfanew + 24 + optional
    for i in range(count):
        at = table + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode(errors="replace")
        vsize, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
        yield name, rva, vsize, data[raw_offset:raw_offset + min(raw_size, vsize or raw_size)]


def small_pe(sections, image_size, directories=()):
    """A PE64 with the given (name, rva, virtual size, raw bytes, characteristics)
    and data directories (index, rva, size)."""
    lfanew, optional = 0x40, 240
    headers = 0x200
    raw_at = headers
    table = b""
    body = b""
    for name, rva, vsize, raw, flags in sections:
        padded = raw + b"\0" * (-len(raw) % 0x200)
        table += struct.pack("<8sIIIIIIHHI", name.encode(), vsize, rva, len(padded),
                             raw_at if padded else 0, 0, 0, 0, 0, flags)
        body += padded
        raw_at += len(padded)
    head = bytearray(headers)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, lfanew)
    head[lfanew:lfanew + 4] = b"PE\0\0"
    struct.pack_into("<HH", head, lfanew + 4, 0x8664, len(sections))
    struct.pack_into("<H", head, lfanew + 0x14, optional)
    struct.pack_into("<H", head, lfanew + 0x18, 0x20B)
    struct.pack_into("<Q", head, lfanew + 0x30, 0x140000000)
    struct.pack_into("<II", head, lfanew + 0x50, image_size, headers)
    struct.pack_into("<I", head, lfanew + 0x84, 16)
    for index, rva, size in directories:
        struct.pack_into("<II", head, lfanew + 0x88 + 8 * index, rva, size)
    t = lfanew + 24 + optional
    head[t:t + len(table)] = table
    return bytes(head) + body


CODE, DATA = 0x60000020, 0xC0000040


def json_targets(docs):
    for i, (name, doc) in enumerate(sorted(docs.items())):
        text = compact(doc)
        for target in ("records", "documents", "plans"):
            seed(target, name, text)
        seed("schema", name, bytes([i % 256]) + text.encode())
        seed("json", name, text)
    seed("json", "numbers", "[0,-0,1.5e-7,1e16,18446744073709551615,-9223372036854775808,1e400,1e-400]")
    seed("json", "strings", '["\\u00e9\\ud83d\\ude00","\\n\\t\\"\\\\\\/","\\u0000\\u001f"]')
    seed("text", "mixed", "caf\xc3\xa9 \xed\xa0\x80 0aFf".encode("latin-1"))
    seed("text", "hex", "00ff7fA0")


def pe_targets(fixtures):
    for name, data in fixtures.items():
        seed("pe", name, data)
        for section, rva, vsize, raw in pe_sections(data):
            if section == ".text":
                for k in range(0, min(len(raw), 1024), 256):
                    for flags in (0x00, 0x02, 0x01, 0x10):
                        seed("x86", "%s-%x-%x" % (name, k, flags), bytes([flags]) + raw[k:k + 256])
    # Two large sections the file does not back.
    seed("pe", "virtual-sections", small_pe(
        [(".data", 0x1000, 0x10000000, b"\x11" * 16, DATA),
         (".bss", 0x10001000, 0x0FFFF000, b"", DATA)], 0x20000000))
    # Sections below the headers and sharing raw bytes.
    seed("pe", "shared-raw", small_pe(
        [(".text", 0x100, 0x200, b"\xc3" * 0x200, CODE), (".data", 0x1000, 0x200, b"", DATA)], 0x2000))


def locator_targets(fixtures):
    program = fixtures.get("versioned_program_a.exe")
    zeros = small_pe([(".text", 0x1000, 0x10000, b"\x90\x00\x00" * 64, CODE)], 0x11000)
    steps = [
        [{"kind": "bytes", "id": "b", "domain": {"kind": "executable"}, "pattern": "48 8b ?? ??"}],
        [{"kind": "bytes", "id": "b", "domain": {"kind": "executable"}, "pattern": "00 00",
          "maxHits": 3, "instructionCodes": [1]}],
        [{"kind": "content", "id": "t", "domain": {"kind": "readonly"}, "text": "fixture", "whole": False}],
        [{"kind": "content", "id": "t", "domain": {"kind": "readonly"}, "text": "a", "encoding": "utf16le"},
         {"kind": "xrefs", "id": "x", "input": "t"}],
        [{"kind": "bytes", "id": "b", "domain": {"kind": "executable"}, "pattern": "e8 ?? ?? ?? ??"},
         {"kind": "function", "id": "f", "input": "b"}],
        [{"kind": "bytes", "id": "b", "domain": {"kind": "executable"}, "pattern": "8b 05"},
         {"kind": "extract", "id": "e", "input": "b", "instruction": 0, "operand": "memory"}],
    ]
    for i, s in enumerate(steps):
        doc = {"schema": "kelbrin.locator.v2", "id": "m", "version": 1,
               "output": {"kind": "module_rva", "width": 32, "signed": False}, "steps": s}
        text = compact(doc).encode()
        for pe_name, pe in (("program", program), ("zeros", zeros)):
            if pe:
                seed("locator", "%d-%s" % (i, pe_name), struct.pack("<H", len(text)) + text + pe)
    names_seed(1024, 1024)


def names_seed(aliases, calls):
    """Two look-alike functions that each call one import slot `calls` times,
    the slot named by `aliases` import descriptors, and a method whose
    window answers the first on its own build: judging it reads the names
    both reach, each once however many calls reach it."""
    code, functions = b"", []
    for i, nop in enumerate((b"\x90", b"\x66\x90")):
        begin = 0x1000 + len(code)
        body = b"\x48\x05" + struct.pack("<I", i + 1) + nop + b"\x90" * 5
        for _ in range(calls):
            body += b"\xff\x15" + struct.pack("<i", 0x20010 - (begin + len(body) + 6))
        body += b"\xc3"
        functions.append((begin, begin + len(body)))
        code += body
    pdata = b"".join(struct.pack("<III", a, b, 0x30000) for a, b in functions)
    lookup, hint, names = 0x20000, 0x20020, 0x20030
    data = bytearray(names - 0x20000 + 16 * aliases)
    struct.pack_into("<QQQ", data, 0, hint, 0, hint)  # lookup table, then the slot at 0x20010
    data[hint + 2 - 0x20000:hint + 4 - 0x20000] = b"Fn"
    descriptors = bytearray(20 * (aliases + 1))
    for i in range(aliases):
        struct.pack_into("<IIIII", descriptors, 20 * i, lookup, 0, 0, names + 16 * i, 0x20010)
        name = b"lib%d.dll" % i
        data[names + 16 * i - 0x20000:names + 16 * i - 0x20000 + len(name)] = name
    pe = small_pe([(".text", 0x1000, len(code), code, CODE), (".data", 0x20000, len(data), bytes(data), DATA),
                   (".idata", 0x30000, len(descriptors), bytes(descriptors), DATA),
                   (".pdata", 0x40000, len(pdata), pdata, DATA)], 0x50000,
                  [(1, 0x30000, len(descriptors)), (3, 0x40000, len(pdata))])
    sha = hashlib.sha256(pe).hexdigest()
    window = code[:13]
    doc = compact({"schema": "kelbrin.locator.v2", "id": "names", "version": 1,
                   "output": {"kind": "module_rva", "width": 64, "signed": False},
                   "steps": [{"kind": "bytes", "id": "match", "domain": {"kind": "executable"},
                              "pattern": " ".join("%02x" % b for b in window), "maxHits": 4}],
                   "source": {"identity": {"product": "Fuzz", "buildKey": "Fuzz@1", "executableSha256": sha},
                              "moduleIdentity": {"name": "fuzz.dll", "sha256": sha},
                              "rva": 0x1000, "value": "0x1000"}}).encode()
    seed("locator", "names-%dx%d" % (aliases, calls), struct.pack("<H", len(doc)) + doc + pe)


def database(script):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "db.sqlite")
        db = sqlite3.connect(path)
        db.executescript(script)
        db.commit()
        db.close()
        return open(path, "rb").read()


def views_database(views):
    """Tool tables, then `views` one-line views written straight into the
    schema table: the library parses them all on its first statement."""
    return database(
        "CREATE TABLE config(main_db TEXT, version TEXT);"
        "CREATE TABLE results(type, address, address2, ratio, description);"
        "PRAGMA writable_schema=ON;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%d) "
        "INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) "
        "SELECT 'view','v'||i,'v'||i,0,'CREATE VIEW v'||i||' AS SELECT 1' FROM n;" % views)


def large_inputs():
    seed("matches", "match-views100k", b"\x02" + views_database(100000))
    # "00 00" proved as "add [rax],al" (the decoder's code 48) hits at every
    # byte of 1 MiB of zeros: past the bound of a resolution's values.
    step = {"kind": "bytes", "id": "zeros", "domain": {"kind": "executable"}, "pattern": "00 00",
            "maxHits": 1000000, "instructionCodes": [48]}
    doc = compact({"schema": "kelbrin.locator.v2", "id": "zeros", "version": 1,
                   "output": {"kind": "module_rva", "width": 32, "signed": False},
                   "steps": [step]}).encode()
    zeros = small_pe([(".text", 0x1000, 1 << 20, b"\0" * (1 << 20), CODE)], 0x1000 + (1 << 20))
    seed("locator", "locator-zeros1m", struct.pack("<H", len(doc)) + doc + zeros)

    def locator(name, steps):
        doc = compact({"schema": "kelbrin.locator.v2", "id": name, "version": 1,
                       "output": {"kind": "module_rva", "width": 32, "signed": False},
                       "steps": steps}).encode()
        assert len(doc) < 1 << 16
        seed("locator", "locator-" + name, struct.pack("<H", len(doc)) + doc + zeros)

    locator("margin-wildcards", [dict(step, pattern="00" + " ??" * 20000, maxHits=1)])
    locator("steps-budget", [{"kind": "bytes", "id": "s%d" % i, "domain": {"kind": "executable"},
                              "pattern": " ".join(["00"] * 1000), "maxHits": 1} for i in range(8)])


def match_targets():
    diaphora = ("CREATE TABLE config(main_db TEXT, version TEXT);"
                "CREATE TABLE results(type TEXT, line INTEGER, address, name TEXT, address2, name2 TEXT,"
                " ratio, bb1 INTEGER, bb2 INTEGER, description);"
                "INSERT INTO results VALUES('best',1,'140001000','f','140002000','g',1.0,1,1,'same name');"
                "INSERT INTO results(address,address2,ratio) VALUES('0x140003000',5368721408,'0.5');")
    bindiff = ("CREATE TABLE file(id INTEGER PRIMARY KEY, filename TEXT);"
               "CREATE TABLE function(id INTEGER PRIMARY KEY, address1, name1 TEXT, address2, name2 TEXT,"
               " similarity, confidence, flags INTEGER, algorithm);"
               "CREATE TABLE basicblock(id INTEGER PRIMARY KEY, functionid INTEGER, address1 INTEGER,"
               " address2 INTEGER, algorithm INTEGER);"
               "CREATE TABLE instruction(basicblockid INTEGER, address1 INTEGER, address2 INTEGER);"
               "INSERT INTO function VALUES(1,5368713216,'a',5368717312,'a',0.9,0.8,0,1);"
               "INSERT INTO basicblock VALUES(10,1,0,0,0);"
               "INSERT INTO instruction VALUES(10,5368713220,5368717316);")
    hostile = {
        "generated": "CREATE TABLE config(x); CREATE TABLE results(type,address,address2,ratio,"
                     "description AS (printf('%.*c', 1000, 'x')) VIRTUAL);"
                     "INSERT INTO results(address,address2,ratio) VALUES('140001000','140001000',1);",
        "view": "CREATE TABLE config(x); CREATE TABLE r(type,address,address2,ratio,description);"
                "CREATE VIEW results AS SELECT * FROM r, r AS r2;",
        "trigger": diaphora + "CREATE TRIGGER t AFTER INSERT ON results BEGIN DELETE FROM config; END;",
        "index": diaphora + "CREATE INDEX i ON results(printf('%.*c', 10, address));",
    }
    seed("matches", "diaphora", b"\x02" + database(diaphora))
    seed("matches", "bindiff", b"\x01" + database(bindiff))
    for name, script in hostile.items():
        seed("matches", "hostile-" + name, b"\x02" + database(script))
    ida = {"schema": "kelbrin.ida-function-matches.v1",
           "source": {"buildKey": "game@1", "product": "game", "executableSha256": "a" * 64},
           "target": {"buildKey": "game@2", "product": "game", "executableSha256": "b" * 64},
           "matches": [{"algorithm": "name", "sourceAddress": "0x140001000",
                        "targetAddress": 5368717312, "score": "0.5",
                        "instructions": [{"sourceAddress": 5368713216, "targetAddress": 5368717312}]}],
           "truncated": False}
    seed("matches", "ida", b"\x00" + compact(ida).encode())


def frame(value):
    payload = compact(value).encode() if not isinstance(value, bytes) else value
    return struct.pack(">I", len(payload)) + payload


def other_targets(docs):
    hello = {"protocol": "kelbrin.script-bridge.v1", "kind": "request", "id": 1,
             "method": "read", "params": {"address": {"$u64": "18446744073709551615"}, "size": 8}}
    seed("frames", "requests", frame(hello) + frame({"id": 2, "kind": "response", "result": [1, 2.5, None]}))
    seed("frames", "spaced", frame(b' { "b" : 1 , "a" : [ ] } \n') + frame(b"[]"))

    for name, data in (("text", b"hello hello hello " * 20), ("binary", bytes(range(256)) * 4), ("empty", b"")):
        buffer = io.BytesIO()
        with gzip.GzipFile(fileobj=buffer, mode="wb", mtime=0) as g:
            g.write(data)
        stream = buffer.getvalue()
        size = min(255, len(data) // 64)
        seed("gzip", name, bytes([size, 17]) + stream)
        seed("gzip", name + "-short", bytes([max(0, size - 1), 4]) + stream)

    logs = {
        "observation": '{"schema":"kelbrin.observation-log.v1","type":"header","profile":%s}\n'
                       '{"type":"sample","observation":{"reads":[{"address":"0x1000","size":4,'
                       '"dataHex":"01020304"}],"values":{"hp":{"value":100}}}}\n'
                       % compact(docs.get("template-runtime-profile", {})),
        "script": '{"schema":"kelbrin.script.v1","kind":"header"}\n'
                  '{"kind":"read","address":"0x1000","size":2,"dataHex":"beef"}\n',
    }
    for name, text in logs.items():
        for k in range(16):
            seed("legacy", "%s-%d" % (name, k), bytes([k]) + text.encode())
    # Documents under a few kind selectors; the fuzzer moves the selector.
    for i, (name, doc) in enumerate(sorted(d for d in docs.items() if d[0].startswith("template-"))):
        seed("legacy", name, bytes([i % 16]) + compact(doc).encode())

    bundle = docs.get("template-bundle")
    if bundle is not None:
        text = compact(bundle).encode()
        seed("bundle", "template", struct.pack("<H", len(text)) + text + b"asset")
    for name in ("template-recipe-manifest", "template-recipe"):
        if name in docs:
            doc = {"schema": "kelbrin.bundle.v2", "manifest": docs[name], "files": []}
            text = compact(doc).encode()
            seed("bundle", name, struct.pack("<H", len(text)) + text)


if "--large" in sys.argv[2:]:
    large_inputs()
    sys.exit(0)
docs = documents()
fixtures = pe_fixtures()
json_targets(docs)
pe_targets(fixtures)
locator_targets(fixtures)
match_targets()
other_targets(docs)
