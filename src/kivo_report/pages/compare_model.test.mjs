// The compare page's model on hand-made runs: the tiles and phases of
// either run, each cell's cycles in each run, the scale's top, the samples
// of a tile in a phase and which sample of one run is which of the other.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  cellCycles, changeInWords, changeRatio, changeTop, matchedSample, phaseSamples, unionOf,
} from './compare_model.mjs';

// Returns a run as timelineModel models it, with only what the model reads:
// `tiles` physical tiles, `phases`, each tile's cycles in each phase row by
// row, and each tile's sample count.
function run(tiles, phases, phaseCycles, counts) {
  const tileFirst = [0];
  for (const n of counts) tileFirst.push(tileFirst.at(-1) + n);
  return {
    physical: tiles, phases, phaseCount: phases.length, phaseCycles, tileFirst,
    rowOf: new Map(tiles.map((t, r) => [t, r])), columnOfPhase: new Map(phases.map((p, c) => [p, c])),
  };
}

// The base run has tiles 4 and 9 and phases 1 and 3; the new run tiles 9
// and 5 and phases 3 and 7. Built here as compareModel would lay them out.
function model(sameProgram = true) {
  const runs = [run([4, 9], [1, 3], [10, 20, 30, 40], [2, 3]), run([9, 5], [3, 7], [60, 5, 0, 8], [3, 1])];
  return {
    runs, sameProgram, tiles: [4, 9, 5], phases: [1, 3, 7],
    rowIn: [Int32Array.from([0, 1, -1]), Int32Array.from([-1, 0, 1])],
    columnIn: [Int32Array.from([0, 1, -1]), Int32Array.from([-1, 0, 1])],
  };
}

test('the union of the phases of two runs', () => {
  assert.deepEqual(unionOf([1, 3, 4], [0, 3, 9]), [0, 1, 3, 4, 9]);
  assert.deepEqual(unionOf([], [2]), [2]);
});

test('each cell takes its cycles from the run that has it', () => {
  const m = model();
  const cases = [
    // tile row, phase column, base cycles, new cycles
    [1, 1, 40, 60], // tile 9, phase 3: in both runs
    [0, 0, 10, 0], // tile 4, phase 1: base run only
    [2, 2, 0, 8], // tile 5, phase 7: new run only
    [2, 0, 0, 0], // tile 5, phase 1: neither
  ];
  for (const [r, c, before, after] of cases) {
    assert.deepEqual([cellCycles(m, 0, r, c), cellCycles(m, 1, r, c)], [before, after], `row ${r}, column ${c}`);
  }
});

test('a change is a ratio, said with its sign', () => {
  assert.equal(changeRatio(0, 0), null);
  assert.equal(changeRatio(0, 5), Infinity);
  assert.equal(changeRatio(5, 0), 0);
  assert.equal(changeInWords(200, 300), '+100 cycles, x1.500');
  assert.equal(changeInWords(300, 200), '-100 cycles, x0.667');
  assert.equal(changeInWords(0, 7), '+7 cycles, new');
});

test('the scale holds the largest change either way', () => {
  // Only tile 9 in phase 3 is in both runs: 40 -> 60, x1.5.
  assert.equal(changeTop(model()), 1.5);
  const m = model();
  m.runs[1].phaseCycles = [10, 5, 0, 8];
  // 40 -> 10 is x0.25: four times faster.
  assert.equal(changeTop(m), 4);
});

test('a tile\'s samples of a phase, and the same step in the other run', () => {
  const m = model();
  // The base run's tile 9 has three samples (2, 3, 4), of phases 1, 3 and 3;
  // the new run's tile 9 three samples (0, 1, 2) of phase 3.
  const labelPhase = [0, 0, 0, 1, 1];
  const samples = [
    { labels: { column: [0, 1] }, labelOf: (i) => labelPhase[i], rowOfSample: (i) => (i < 2 ? 0 : 1) },
    { labels: { column: [0, 1] }, labelOf: () => 0, rowOfSample: (i) => (i < 3 ? 0 : 1) },
  ];
  assert.deepEqual(phaseSamples(m, samples[0], 0, 1, 1), [3, 5]);
  assert.deepEqual(phaseSamples(m, samples[0], 0, 1, 0), [2, 3]);
  assert.deepEqual(phaseSamples(m, samples[1], 1, 1, 1), [0, 3]);
  // Tile 4 has no samples in the new run.
  assert.deepEqual(phaseSamples(m, samples[1], 1, 0, 0), [0, 0]);
  // The base run's sample 3 is the second of tile 9: the new run's sample 1.
  assert.equal(matchedSample(m, samples[0], 0, 3), 1);
  assert.equal(matchedSample(m, samples[1], 1, 2), 4);
  // Tile 4 is in the base run only; two programs match no samples.
  assert.equal(matchedSample(m, samples[0], 0, 0), -1);
  assert.equal(matchedSample(model(false), samples[0], 0, 3), -1);
});
