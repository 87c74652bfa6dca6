// kelbrin's script host: runs one JS reader and speaks the framed bridge
// protocol "kelbrin.script-bridge.v1" with the program on standard input
// and output. Standard output carries frames only; the script's own
// diagnostics go to standard error (ctx.log).
//
// The entry module exports its reader as the default export or as `run`;
// it is called with the context `ctx` below and its return value is the
// run's result. Every memory access and every outside input (time, random,
// the --input document, sleeps) is a request to the program, which serves,
// meters and records it, so a recording replays the run exactly.
import { readSync, realpathSync, writeSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

export const PROTOCOL = 'kelbrin.script-bridge.v1';
export const MAX_FRAME_BYTES = 67108864;

export class ScriptError extends Error {
  constructor(code, message, details) {
    super(message);
    this.code = code;
    if (details !== undefined) this.details = details;
  }
}

// Large integers travel as {"$u64": "<decimal>"}; a BigInt becomes one.
function replacer(_key, value) {
  return typeof value === 'bigint' ? { $u64: value.toString() } : value;
}

export function encodeFrame(value) {
  const payload = Buffer.from(JSON.stringify(value, replacer), 'utf8');
  if (payload.length === 0 || payload.length > MAX_FRAME_BYTES) {
    throw new ScriptError('SCRIPT_FRAME_LIMIT', 'frame exceeds 64 MiB');
  }
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32BE(payload.length, 0);
  return Buffer.concat([prefix, payload]);
}

// Blocking frame I/O on file descriptors (the program answers each request
// before the script goes on, so nothing is gained by asynchrony here).
export class FrameStream {
  constructor(input = 0, output = 1) {
    this.input = input;
    this.output = output;
  }

  readExact(length) {
    const buffer = Buffer.alloc(length);
    let offset = 0;
    while (offset < length) {
      let n;
      try {
        n = readSync(this.input, buffer, offset, length - offset, null);
      } catch (error) {
        if (error.code === 'EAGAIN') continue;
        if (error.code === 'EOF') n = 0;
        else throw error;
      }
      if (n === 0) throw new ScriptError('IO_ERROR', 'failed to fill whole buffer');
      offset += n;
    }
    return buffer;
  }

  read() {
    const length = this.readExact(4).readUInt32BE(0);
    if (length === 0 || length > MAX_FRAME_BYTES) {
      throw new ScriptError('SCRIPT_FRAME_INVALID', 'invalid frame length');
    }
    return JSON.parse(this.readExact(length).toString('utf8'));
  }

  write(value) {
    const bytes = encodeFrame(value);
    let offset = 0;
    while (offset < bytes.length) {
      try {
        offset += writeSync(this.output, bytes, offset, bytes.length - offset);
      } catch (error) {
        if (error.code !== 'EAGAIN') throw error;
      }
    }
  }
}

function errorRecord(error) {
  if (error instanceof ScriptError || (error && typeof error.code === 'string' &&
      /^[A-Z][A-Z0-9_]*$/.test(error.code))) {
    const record = { code: error.code, message: String(error.message ?? '') };
    if (error.details !== undefined) record.details = error.details;
    return record;
  }
  const message = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  return { code: 'SCRIPT_FAILED', message };
}

function hex(value) {
  return typeof value === 'bigint' ? '0x' + value.toString(16) : value;
}

// The context a reader is given. `request` sends one operation and returns
// its result, or throws the program's error as a ScriptError.
export function makeContext(start, stream) {
  let nextId = 0;
  let summary = null;
  const clocks = [];
  const recordedClocks = Array.isArray(start.clocks) ? start.clocks : null;

  const request = (op, members = {}) => {
    const id = nextId++;
    stream.write({ protocol: PROTOCOL, kind: 'request', id, nodeVersion: process.version,
                   request: { ...members, op } });
    const frame = stream.read();
    if (!frame || frame.protocol !== PROTOCOL || frame.kind !== 'response' || frame.id !== id) {
      throw new ScriptError('SCRIPT_PROTOCOL_INVALID', 'unexpected response frame');
    }
    if (frame.error) throw new ScriptError(frame.error.code, frame.error.message, frame.error.details);
    return frame.result;
  };
  const typed = (type) => (address) => request('readTyped', { address: hex(address), type });

  const ctx = {
    pid: start.pid,
    buildKey: start.buildKey,
    workspace: start.workspace,
    parameters: start.parameters ?? {},
    epoch: start.epoch,
    request,
    module: (name) => request('module', name === undefined ? {} : { name }),
    modules: () => request('modules'),
    read: (address, size) => request('read', { address: hex(address), size }),
    readExact(address, size) {
      const result = ctx.read(address, size);
      if (!result.complete) {
        throw new ScriptError('PARTIAL_READ', `read of ${size} bytes at ${result.address} incomplete`);
      }
      return result.dataHex;
    },
    scalar: (address, type, size) =>
      request('readTyped', size === undefined ? { address: hex(address), type }
                                              : { address: hex(address), type, size }),
    u8: typed('u8'), u16: typed('u16'), u32: typed('u32'), u64: typed('u64'),
    i32: typed('i32'), i64: typed('i64'), f32: typed('f32'), f64: typed('f64'),
    pointer: typed('u64'),
    deref: (address, offset = 0n) => ctx.pointer(BigInt(address) + BigInt(offset)),
    chain: (address, offsets) => request('pointerChain', { address: hex(address), offsets }),
    inModule(name, rva) {
      const module = ctx.module(name);
      return '0x' + (BigInt(module.base) + BigInt(rva)).toString(16);
    },
    walkList: (members) => request('walkList', members),
    lookup: (members) => request('lookup', members),
    scan: (members) => request('scan', members),
    find: (members) => request('find', members),
    regions: (members = {}) => request('regions', members),
    emit: (value) => request('emit', { value: value === undefined ? null : value }),
    assert(condition, message = 'assertion failed') {
      if (!condition) throw new ScriptError('SCRIPT_ASSERTION_FAILED', message);
    },
    indeterminate(reason = 'indeterminate') {
      throw new ScriptError('SCRIPT_INDETERMINATE', reason);
    },
    log: (...parts) => {
      process.stderr.write(parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p, replacer)))
        .join(' ') + '\n');
    },
    now: () => request('now'),
    // A local clock reading: recorded in the run's clocks and, on replay,
    // answered from the recorded ones in order.
    time() {
      const index = clocks.length;
      let value;
      if (recordedClocks !== null) {
        if (index >= recordedClocks.length) {
          throw new ScriptError('SCRIPT_REPLAY_DIVERGED', `clock reading ${index} was not recorded`);
        }
        value = recordedClocks[index];
      } else {
        value = performance.timeOrigin + performance.now();
      }
      clocks.push(value);
      if (start.recordClockMarkers) request('clockUsed', { index });
      return value;
    },
    random: () => request('random'),
    input: (name) => request('input', { name }),
    sleep: (milliseconds) => request('sleep', { milliseconds }),
    summary(value) { summary = value === undefined ? null : value; },
  };
  return { ctx, finish: () => ({ summary, clocks }) };
}

export async function runHost(stream = new FrameStream()) {
  let start;
  try {
    start = stream.read();
  } catch {
    return 1;  // the program is gone; nothing to answer
  }
  const fail = (error) => {
    stream.write({ protocol: PROTOCOL, kind: 'failed', nodeVersion: process.version,
                   error: errorRecord(error) });
  };
  try {
    if (!start || start.protocol !== PROTOCOL || start.kind !== 'start') {
      throw new ScriptError('SCRIPT_PROTOCOL_INVALID', 'expected a start frame');
    }
    if (typeof start.expectedNodeVersion === 'string' && start.expectedNodeVersion !== process.version) {
      throw new ScriptError('SCRIPT_RUNTIME_CHANGED',
        `recording was made with Node ${start.expectedNodeVersion}, this is ${process.version}`);
    }
    const module = await import(pathToFileURL(start.entry).href);
    const reader = typeof module.default === 'function' ? module.default : module.run;
    if (typeof reader !== 'function') {
      throw new ScriptError('SCRIPT_ENTRY_INVALID', 'entry exports no reader (default or run)');
    }
    const { ctx, finish } = makeContext(start, stream);
    const result = await reader(ctx);
    const { summary, clocks } = finish();
    stream.write({ protocol: PROTOCOL, kind: 'complete', nodeVersion: process.version,
                   result: result === undefined ? null : result, summary, clocks });
    return 0;
  } catch (error) {
    try {
      fail(error);
    } catch {
      return 1;
    }
    return 0;
  }
}

function isMainModule() {
  try {
    return import.meta.url === pathToFileURL(realpathSync(process.argv[1])).href;
  } catch {
    return false;
  }
}

if (isMainModule()) {
  process.exitCode = await runHost();
}
