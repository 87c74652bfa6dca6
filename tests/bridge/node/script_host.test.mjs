// The host module: requests in order, answers and errors, completion and
// failure frames, Node identity on replay, recorded clocks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { PROTOCOL, runHost, scratch } from './host_driver.mjs';

const serve = (request) => {
  switch (request.op) {
    case 'now': return { result: 1000 };
    case 'readTyped': return { result: 7 };
    case 'input': return request.name === 'a' ? { result: 1 }
                                              : { error: { code: 'SCRIPT_INPUT_MISSING', message: request.name } };
    default: return { result: null };
  }
};

test('requests carry consecutive ids and the run completes with its result', async () => {
  const dir = scratch({ 'reader.mjs': `
    export default async function (ctx) {
      const t = await ctx.now();
      const v = await ctx.u32(0x20000010n);
      await ctx.emit({ t, v, big: 18446744073709551615n });
      let missing;
      try { await ctx.input('b'); } catch (e) { missing = e.code + ':' + e.message; }
      ctx.summary({ missing });
      return ctx.parameters.level;
    }` });
  const { frames, code } = await runHost(dir, { entry: join(dir, 'reader.mjs'), parameters: { level: '3' } }, serve);
  assert.equal(code, 0);
  const requests = frames.filter((f) => f.kind === 'request');
  assert.deepEqual(requests.map((f) => f.id), [0, 1, 2, 3]);
  assert.deepEqual(requests.map((f) => f.request.op), ['now', 'readTyped', 'emit', 'input']);
  assert.deepEqual(requests[1].request, { op: 'readTyped', address: '0x20000010', type: 'u32' });
  assert.deepEqual(requests[2].request.value.big, { $u64: '18446744073709551615' });
  const last = frames.at(-1);
  assert.equal(last.kind, 'complete');
  assert.equal(last.protocol, PROTOCOL);
  assert.equal(last.result, '3');
  assert.deepEqual(last.summary, { missing: 'SCRIPT_INPUT_MISSING:b' });
  assert.deepEqual(last.clocks, []);
  assert.equal(last.nodeVersion, process.version);
});

test('a thrown error ends the run with one failed frame', async () => {
  const dir = scratch({
    'coded.mjs': `export default async (ctx) => { ctx.assert(false, 'no player'); };`,
    'plain.mjs': `export default async () => { throw new TypeError('boom'); };`,
    'none.mjs': `export const x = 1;`,
  });
  const cases = [
    ['coded.mjs', { code: 'SCRIPT_ASSERTION_FAILED', message: 'no player' }],
    ['plain.mjs', { code: 'SCRIPT_FAILED', message: 'TypeError: boom' }],
    ['none.mjs', { code: 'SCRIPT_ENTRY_INVALID', message: 'entry exports no reader (default or run)' }],
  ];
  for (const [entry, error] of cases) {
    const { frames } = await runHost(dir, { entry: join(dir, entry) }, serve);
    assert.equal(frames.length, 1, entry);
    assert.equal(frames[0].kind, 'failed');
    assert.deepEqual(frames[0].error, error);
  }
});

test('a replay under another Node version is refused before the entry loads', async () => {
  const dir = scratch({ 'reader.mjs': `export default async (ctx) => ctx.now();` });
  const { frames, trace } = await runHost(dir, { entry: join(dir, 'reader.mjs'),
                                                 expectedNodeVersion: 'v0.0.1' }, serve);
  assert.equal(frames.length, 1);
  assert.equal(frames[0].error.code, 'SCRIPT_RUNTIME_CHANGED');
  assert.ok(!trace.some((line) => line.path.endsWith('reader.mjs')));
});

test('clock readings come from the recording on replay, with markers when asked', async () => {
  const dir = scratch({ 'clock.mjs': `export default async (ctx) => [ctx.time(), ctx.time()];` });
  const replay = await runHost(dir, { entry: join(dir, 'clock.mjs'), clocks: [5, 6.5] }, serve);
  assert.deepEqual(replay.frames.at(-1).result, [5, 6.5]);
  assert.deepEqual(replay.frames.at(-1).clocks, [5, 6.5]);
  assert.deepEqual(replay.frames.filter((f) => f.kind === 'request').map((f) => f.request),
                   [{ op: 'clockUsed', index: 0 }, { op: 'clockUsed', index: 1 }]);
  const quiet = await runHost(dir, { entry: join(dir, 'clock.mjs'), clocks: [5],
                                     recordClockMarkers: false }, serve);
  assert.equal(quiet.frames.length, 1);
  assert.equal(quiet.frames[0].error.code, 'SCRIPT_REPLAY_DIVERGED');
});
