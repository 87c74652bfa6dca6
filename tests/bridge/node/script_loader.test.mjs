// The loader module: one trace line per loaded module file, and the
// recorded closure enforced on replay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { hostPath, runHost, scratch } from './host_driver.mjs';

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');
const files = {
  'reader.mjs': `import { two } from './helper.mjs'; export default async () => two();`,
  'helper.mjs': `export const two = () => 2;`,
};
const serve = () => ({ result: null });

test('every loaded module file is traced with its hash and length', async () => {
  const dir = scratch(files);
  const { frames, trace } = await runHost(dir, { entry: join(dir, 'reader.mjs') }, serve);
  assert.equal(frames.at(-1).result, 2);
  const byPath = new Map(trace.map((line) => [line.path, line]));
  for (const path of [join(dir, 'reader.mjs'), join(dir, 'helper.mjs'), hostPath]) {
    const line = byPath.get(path);
    assert.ok(line, path);
    assert.equal(line.sha256, sha256(path));
    assert.equal(line.bytes, readFileSync(path).length);
  }
});

test('on replay only the recorded closure loads', async () => {
  const dir = scratch(files);
  const closure = [join(dir, 'reader.mjs'), join(dir, 'helper.mjs'), hostPath]
    .map((path) => ({ path, sha256: sha256(path) }));
  const closurePath = join(dir, 'expected.json');
  const run = (entries) => {
    writeFileSync(closurePath, JSON.stringify(entries));
    return runHost(dir, { entry: join(dir, 'reader.mjs') }, serve, { KELBRIN_SCRIPT_CLOSURE: closurePath });
  };
  assert.equal((await run(closure)).frames.at(-1).result, 2);

  const outside = await run(closure.filter((e) => !e.path.endsWith('helper.mjs')));
  assert.equal(outside.frames.at(-1).kind, 'failed');
  assert.match(outside.frames.at(-1).error.message, /helper\.mjs.*outside the recorded closure/);

  const changed = await run(closure.map((e) => (e.path.endsWith('helper.mjs') ? { ...e, sha256: '0'.repeat(64) } : e)));
  assert.equal(changed.frames.at(-1).kind, 'failed');
  assert.match(changed.frames.at(-1).error.message, /helper\.mjs.*differs from the recorded closure/);
});
