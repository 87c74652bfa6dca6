// Drives bin/script-host.mjs the way the program does: Node started with
// the loader, frames on standard input and output, a trace file.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const bin = fileURLToPath(new URL('../../../bin/', import.meta.url));
export const hostPath = join(bin, 'script-host.mjs');
export const loaderUrl = pathToFileURL(realpathSync(join(bin, 'script-loader.mjs'))).href;
export const PROTOCOL = 'kelbrin.script-bridge.v1';

const scratchDirs = [];
process.on('exit', () => {
  for (const dir of scratchDirs) rmSync(dir, { recursive: true, force: true });
});

export function scratch(files) {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), 'kelbrin-host-test-')));
  scratchDirs.push(dir);
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  return dir;
}

export function frame(value) {
  const payload = Buffer.from(JSON.stringify(value));
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32BE(payload.length);
  return Buffer.concat([prefix, payload]);
}

// Starts the host; `answer(request)` gives the response's {result} or
// {error} for each request frame. Resolves with every frame the host sent,
// the trace lines and the exit code.
export function runHost(dir, start, answer, env = {}) {
  const trace = join(dir, 'dependencies.jsonl');
  writeFileSync(trace, '');
  const child = spawn(process.execPath,
    ['--no-warnings', '--experimental-loader', loaderUrl, hostPath],
    { env: { ...process.env, KELBRIN_SCRIPT_TRACE: trace, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const frames = [];
  let pending = Buffer.alloc(0);
  child.stdout.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32BE(0)) {
      const n = pending.readUInt32BE(0);
      const value = JSON.parse(pending.subarray(4, 4 + n).toString());
      pending = pending.subarray(4 + n);
      frames.push(value);
      if (value.kind === 'request') {
        child.stdin.write(frame({ protocol: PROTOCOL, kind: 'response', id: value.id,
                                  ...answer(value.request) }));
      } else {
        child.stdin.end();
      }
    }
  });
  child.stdin.write(frame({ protocol: PROTOCOL, kind: 'start', pid: 0, buildKey: null,
                            workspace: null, parameters: {}, epoch: 0,
                            recordClockMarkers: true, ...start }));
  return new Promise((resolve) => {
    child.on('close', (code) => {
      const lines = readFileSync(trace, 'utf8').split('\n').filter((l) => l !== '')
        .map((l) => JSON.parse(l));
      resolve({ frames, trace: lines, code, rest: pending });
    });
  });
}
