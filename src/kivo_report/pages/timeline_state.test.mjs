// The timeline page's view and its URL fragment, on a small model made
// here: what a fragment gives, what a written fragment reopens, and the
// tiles a list names.
import test from 'node:test';
import assert from 'node:assert/strict';

import { MOST_TRACKS, fragmentOf, initialState, parseTiles, readFragment } from './timeline_state.mjs';

// A model of `tiles` physical tiles numbered 0, 2, 4, ... and phases 3 and
// 7, spanning cycles [100, 300) and [300, 1000) at 1 MHz (a cycle a µs).
function model(tiles) {
  const physical = Array.from({ length: tiles }, (_, r) => 2 * r);
  return {
    rowOf: new Map(physical.map((t, r) => [t, r])),
    physical,
    tileCount: tiles,
    tileTotal: physical.map((t) => (t === 4 ? 10 : 1)),
    phaseCount: 2,
    phases: [3, 7],
    phaseBegin: [100, 300],
    phaseEnd: [300, 1000],
    columnOfPhase: new Map([[3, 0], [7, 1]]),
    runEnd: 1000,
    toMicroseconds: (c) => c,
    toCycles: (us) => us,
  };
}

test('a written fragment reopens the same view, sort and search included', () => {
  const m = model(5);
  const state = { ...initialState(m), phase: 7, tiles: [8, 2], c0: 120.5, c1: 400.25, query: 'kernel:add', step: '7:0:1', sort: '8-up',
                  colour: 'cycles', glance: [1, 4, 0, 2] };
  const reopened = initialState(m);
  readFragment(reopened, m, fragmentOf(state, m));
  assert.deepEqual(reopened, state);
});

test('what a fragment leaves out takes its first value, and a phase alone shows that phase', () => {
  const m = model(5);
  const state = { ...initialState(m), query: 'old', step: '3:0:1', sort: '5-up' };
  readFragment(state, m, '#phase=7');
  assert.equal(state.phase, 7);
  assert.equal(state.query, '');
  assert.equal(state.step, '');
  assert.equal(state.sort, initialState(m).sort);
  // Phase 7 spans [300, 1000): the view has it with a tenth on each side.
  assert.deepEqual([state.c0, state.c1], [230, 1070]);
  // Tiles the report lacks, bad numbers and a bad sort are dropped.
  readFragment(state, m, '#tiles=2,3,2,x&t0=5&t1=1&sort=evil');
  assert.deepEqual(state.tiles, [2]);
  assert.deepEqual([state.c0, state.c1], [230, 1070]);
  assert.equal(state.sort, initialState(m).sort);
});

test('a tile list keeps the tiles the report has, once each, and counts those past the most drawn', () => {
  const m = model(100);
  const cases = [
    ['0-7', [0, 2, 4, 6], 0],
    ['6, 2,6 ,x,1-3', [6, 2], 0],
    ['', [], 0],
    // 100 tiles 0..198: 64 drawn, 36 more.
    ['0-1000', Array.from({ length: MOST_TRACKS }, (_, k) => 2 * k), 100 - MOST_TRACKS],
  ];
  for (const [text, tiles, more] of cases) assert.deepEqual(parseTiles(text, m), { tiles, more }, text);
  // A link of more tiles than are drawn keeps the first and says how many it leaves out.
  const state = initialState(m);
  readFragment(state, m, `#tiles=${Array.from({ length: 100 }, (_, k) => 2 * k).join(',')}`);
  assert.deepEqual(state.tiles, Array.from({ length: MOST_TRACKS }, (_, k) => 2 * k));
  assert.deepEqual(state.tilesMore, { list: state.tiles.join(','), more: 100 - MOST_TRACKS });
});
