// What limits the run, on small figures made here with their results
// worked out by hand: the rows of the critical path's and the waiting's
// tables, the path's samples by tile row, and the what-if figures.
import test from 'node:test';
import assert from 'node:assert/strict';

import { PathSamples, causalRanking, heldByTile, heldByWork, kernelWhatIf, pathRows, tileWhatIf } from './timeline_limits.mjs';

// A run of 1000 cycles whose path has 100 cycles before its first step and
// 50 between steps; a step named like a kernel but not one ("mm", not a
// kernel) is on it too.
const path = {
  run: 1000, leadIn: 100, between: 50,
  works: [{ kind: 0, name: 'exchange for mm', kernel: false, cycles: 220, steps: 2, tileTime: 500 },
          { kind: 1, name: 'mm', kernel: true, cycles: 600, steps: 3, tileTime: 2000 },
          { kind: 2, name: 'mm', kernel: false, cycles: 30, steps: 1, tileTime: 300 }],
};
const whatIf = {
  run: 1000, tileTime: 4000, factors: [0.5, 0.9, 2], tileFactor: 0.9,
  kernels: [{ name: 'add', cycles: 100, runs: [1000, 1000, 1000] }, { name: 'mm', cycles: 2000, runs: [700, 940, 1600] }],
  tiles: [{ tile: 1, cycles: 1400, run: 990 }, { tile: 3, cycles: 1500, run: 960 }, { tile: 5, cycles: 1500, run: 1000 }],
};

test('the critical path\'s rows: work by cycles, then the gaps, adding up to the run', () => {
  const rows = pathRows(path, 4000);
  assert.deepEqual(rows.map((r) => [r.name, r.cycles, r.ofRun, r.ofTile]), [
    ['mm', 600, 0.6, 0.5],
    ['exchange for mm', 220, 0.22, 0.125],
    ['mm', 30, 0.03, 0.075],
    ['before the path\'s first step', 100, 0.1, null],
    ['between steps', 50, 0.05, null],
  ]);
  assert.equal(rows.reduce((sum, r) => sum + r.cycles, 0), 1000);
});

test('waiting held by work and by tile: the most first, as shares of all the waiting', () => {
  const costs = {
    waited: 400, fromStart: 40,
    works: [{ kind: 0, name: 'a', kernel: false, direct: 100, propagated: 20 },
            { kind: 1, name: 'b', kernel: true, direct: 200, propagated: 40 }],
    tiles: [{ tile: 1, caused: 60, lastAt: 1, tiedAt: 0 }, { tile: 3, caused: 300, lastAt: 2, tiedAt: 1 }],
  };
  assert.deepEqual(heldByWork(costs).map((r) => [r.kind, r.name, r.direct, r.propagated, r.share]),
                   [[1, 'b', 200, 40, 0.6], [0, 'a', 100, 20, 0.3], [-1, 'the tiles\' different starts', 40, 0, 0.1]]);
  assert.deepEqual(heldByTile(costs).map((r) => [r.tile, r.caused, r.share, r.lastAt, r.tiedAt]),
                   [[3, 300, 0.75, 2, 1], [1, 60, 0.15, 1, 0]]);
  // Without a start's share, no row for it.
  assert.equal(heldByWork({ ...costs, fromStart: 0 }).length, 2);
});

test('the path\'s samples by tile row, from pairs of rows interleaved in time', () => {
  // Rows of 4, 0 and 3 samples; the path goes row 0, 2, 0, 2.
  const tileFirst = Uint32Array.from([0, 4, 4, 7]);
  const on = new PathSamples([0, 1, 2, 0, 0, 3, 2, 2], tileFirst);
  assert.deepEqual([...on.samples.subarray(on.first[0], on.first[1])], [1, 3]);
  assert.equal(on.first[2] - on.first[1], 0);
  assert.deepEqual([...on.samples.subarray(on.first[2], on.first[3])], [4, 6]);
  assert.deepEqual([0, 1, 2, 3].map((i) => on.has(0, i)), [false, true, false, true]);
  assert.deepEqual([4, 5, 6].map((i) => on.has(2, i)), [true, false, true]);
  assert.equal(on.has(1, 4), false);
  // Each sample's cycles less its wait at a rendezvous (sample 4 waits 15).
  const cycles = [10, 20, 30, 40, 50, 60, 70];
  const waitOf = (i) => (i === 4 ? 15 : 0);
  assert.deepEqual([0, 1, 2].map((r) => on.cyclesOn(r, cycles, waitOf)), [60, 0, 105]);
});

test('what a change of a kernel or a tile would gain', () => {
  // Faster: the gain; slower: a loss; only the kernel's own steps count on the path.
  assert.deepEqual(kernelWhatIf(whatIf, path, 'mm', 0.9), { run: 940, gain: 60, ofRun: 0.06, ofTile: 0.5, onPath: 600 });
  assert.deepEqual(kernelWhatIf(whatIf, path, 'mm', 2), { run: 1600, gain: -600, ofRun: -0.6, ofTile: 0.5, onPath: 600 });
  assert.deepEqual(kernelWhatIf(whatIf, path, 'add', 0.5), { run: 1000, gain: 0, ofRun: 0, ofTile: 0.025, onPath: 0 });
  assert.equal(kernelWhatIf(whatIf, path, 'mm', 0.8), null);
  assert.equal(kernelWhatIf(whatIf, path, 'no such kernel', 0.9), null);
  assert.deepEqual(tileWhatIf(whatIf, 3, 123), { run: 960, gain: 40, ofRun: 0.04, ofTile: 0.375, onPath: 123 });
  assert.equal(tileWhatIf(whatIf, 2, 0), null);
});

test('the causal ranking: kernels and tiles by their gain at the tile factor', () => {
  assert.deepEqual(causalRanking(whatIf, 2), {
    kernels: [{ name: 'mm', cycles: 2000, run: 940, gain: 60 }, { name: 'add', cycles: 100, run: 1000, gain: 0 }],
    tiles: [{ tile: 3, cycles: 1500, run: 960, gain: 40 }, { tile: 1, cycles: 1400, run: 990, gain: 10 }],
  });
  // A tile factor that no kernel was predicted at ranks tiles alone.
  assert.deepEqual(causalRanking({ ...whatIf, tileFactor: 0.8 }, 1).kernels, []);
});
