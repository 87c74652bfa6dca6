#!/usr/bin/env python3
"""An independent client of `kelbrin bridge`: frames built with `struct`
(4-byte big-endian length, compact JSON), against a memory fixture and a
recording replay, including hostile frames.

Usage: bridge_client.py <kelbrin> <fixture.json> <scratch folder>
"""
import json
import os
import shutil
import struct
import subprocess
import sys

PROTOCOL = "kelbrin.script-bridge.v1"
KELBRIN, FIXTURE, SCRATCH = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def frame(obj):
    payload = json.dumps(obj, separators=(",", ":")).encode()
    return struct.pack(">I", len(payload)) + payload


def request(id_, op, **members):
    body = {"protocol": PROTOCOL, "kind": "request", "request": dict(members, op=op)}
    if id_ is not None:
        body["id"] = id_
    return frame(body)


def finish(id_):
    return frame({"protocol": PROTOCOL, "kind": "finish", "id": id_})


def parse_frames(data):
    frames = []
    while data:
        if len(data) < 4:
            raise ValueError("partial prefix on stdout")
        (n,) = struct.unpack(">I", data[:4])
        if len(data) < 4 + n:
            raise ValueError("partial payload on stdout")
        raw = data[4:4 + n]
        if raw != json.dumps(json.loads(raw), separators=(",", ":"), sort_keys=True).encode():
            raise ValueError("frame not compact with sorted keys: %r" % raw[:200])
        frames.append(json.loads(raw))
        data = data[4 + n:]
    return frames


def bridge(args, stdin):
    run = subprocess.run([KELBRIN, "bridge"] + args, input=stdin, capture_output=True,
                         cwd=SCRATCH, timeout=120)
    return run.returncode, parse_frames(run.stdout), run.stderr.decode()


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))


def expect_failure(name, args, stdin, code, message, responses):
    status, frames, err = bridge(args, stdin)
    check(name, status == 1, "status %d" % status)
    check(name, err == "%s: %s\n" % (code, message), "stderr %r" % err)
    check(name, len(frames) == responses, "%d responses" % len(frames))


os.makedirs(SCRATCH, exist_ok=True)
fixture = ["--fixture", FIXTURE]
session = (request(0, "readTyped", address="0x20000010", type="u32")
           + request(1, "read", address={"$u64": "536870928"}, size=4)
           + request(None, "now")
           + request(1, "module", name="Wow.exe"))

# Served requests, echoed ids, markers decoded, script-local ops unknown here.
status, frames, err = bridge(fixture, session + finish(7))
check("serve", status == 0 and err == "", "status %d err %r" % (status, err))
check("serve", [f["id"] for f in frames] == [0, 1, None, 1, 7], frames)
check("serve", frames[0].get("result") == 1250, frames[0])
check("serve", frames[1].get("result", {}).get("dataHex") == "e2040000", frames[1])
check("serve", frames[2].get("error", {}).get("code") == "OPERATION_UNKNOWN", frames[2])
check("serve", frames[4] == {"id": 7, "kind": "response", "protocol": PROTOCOL,
                             "result": {"finished": True}}, frames[4])

# Recorded, then replayed by a second session without the fixture.
record = os.path.join(SCRATCH, "bridge-run.json")
if os.path.exists(record):
    os.remove(record)
status, recorded, err = bridge(fixture + ["--record", record], session)
check("record", status == 0 and os.path.exists(record), err)
status, replayed, err = bridge(["--replay", record], session + finish(9))
check("replay", status == 0, err)
check("replay", replayed[:4] == recorded, replayed)
status, _, err = bridge(fixture + ["--record", record], session)
check("record refuses to replace", status == 1 and err.startswith("IO_ERROR: "), err)
status, frames, err = bridge(["--replay", record], request(0, "readTyped", address="0x20000010",
                                                            type="u32") + finish(2))
check("replay with events left", status == 1 and err.startswith("REPLAY_EVENTS_REMAIN: "), err)
check("replay with events left", len(frames) == 1, frames)

# Hostile and broken input.
one = request(0, "readTyped", address="0x20000010", type="u32")
expect_failure("empty input", fixture, b"", "IO_ERROR", "failed to fill whole buffer", 0)
expect_failure("length 0", fixture, one + struct.pack(">I", 0), "SCRIPT_FRAME_INVALID",
               "invalid frame length", 1)
expect_failure("over 64 MiB", fixture, struct.pack(">I", 64 * 1024 * 1024 + 1) + b"{}",
               "SCRIPT_FRAME_INVALID", "invalid frame length", 0)
expect_failure("not JSON", fixture, one + struct.pack(">I", 5) + b"{nope",
               "JSON_INVALID", "key must be a string at line 1 column 2", 1)
expect_failure("truncated first frame", fixture, one[:9], "IO_ERROR",
               "failed to fill whole buffer", 0)
expect_failure("wrong protocol", fixture, frame({"protocol": "other", "kind": "request"}),
               "SCRIPT_PROTOCOL_INVALID", "bridge requires kelbrin.script-bridge.v1", 0)
expect_failure("not an object", fixture, one + frame([1, 2]), "SCRIPT_PROTOCOL_INVALID",
               "bridge requires kelbrin.script-bridge.v1", 1)
expect_failure("request budget", fixture + ["--max-iterations", "1"], one + one,
               "ITERATION_BUDGET", "bridge request budget exceeded", 1)
status, frames, err = bridge(fixture, one + one[:10])
check("truncated after a frame ends in order", status == 0 and len(frames) == 1 and err == "",
      "%d %r" % (status, err))
status, frames, err = bridge(fixture, one + struct.pack(">I", 64 * 1024 * 1024) + b"{}")
check("announced 64 MiB then cut short ends in order", status == 0 and len(frames) == 1, err)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("bridge client: all checks passed")
