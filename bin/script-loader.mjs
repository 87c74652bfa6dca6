// kelbrin's module loader hook for JS readers.
//
// Every module file Node loads is hashed (SHA-256 of the bytes Node is
// handed, so what is hashed is what runs) and appended to the trace file
// named by KELBRIN_SCRIPT_TRACE as one JSON line {path, sha256, bytes}.
// When KELBRIN_SCRIPT_CLOSURE names a closure file (a JSON array of
// {path, sha256} entries: the files a replayed run loaded), a module file
// outside it or with other bytes is refused, so a replay runs the recorded
// code or nothing.
import { appendFileSync, readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';

const tracePath = process.env.KELBRIN_SCRIPT_TRACE;
const closurePath = process.env.KELBRIN_SCRIPT_CLOSURE;

function loadClosure(path) {
  if (path === undefined) return null;
  const entries = JSON.parse(readFileSync(path, 'utf8'));
  if (!Array.isArray(entries)) throw new Error('script closure must be a JSON array');
  const byPath = new Map();
  for (const entry of entries) {
    if (entry && typeof entry.path === 'string') byPath.set(entry.path, entry.sha256);
  }
  return byPath;
}

const closure = loadClosure(closurePath);

function closureError(code, path) {
  const error = new Error(`${path}: ${code === 'SCRIPT_DEPENDENCY_CHANGED'
    ? 'module differs from the recorded closure'
    : 'module is outside the recorded closure'}`);
  error.code = code;
  return error;
}

export async function load(url, context, nextLoad) {
  const loaded = await nextLoad(url, context);
  if (!url.startsWith('file:')) return loaded;
  const path = fileURLToPath(url);
  const bytes = loaded.source != null ? Buffer.from(loaded.source) : readFileSync(path);
  const sha256 = createHash('sha256').update(bytes).digest('hex');
  if (closure !== null) {
    if (!closure.has(path)) throw closureError('SCRIPT_DEPENDENCY_MISSING', path);
    if (closure.get(path) !== sha256) throw closureError('SCRIPT_DEPENDENCY_CHANGED', path);
  }
  if (tracePath !== undefined) {
    appendFileSync(tracePath, JSON.stringify({ path, sha256, bytes: bytes.length }) + '\n');
  }
  return loaded;
}
