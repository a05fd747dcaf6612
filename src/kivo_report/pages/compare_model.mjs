// What the page of two runs knows of them: each run as the timeline page
// models a run, the tiles and phases of either, each tile's change in each
// phase, and which sample of one run is which of the other. Pure: no
// document, so that node imports it.

import { timelineModel } from './timeline_model.mjs';

// Returns the ascending union of two ascending arrays of numbers.
export function unionOf(a, b) {
  const out = [];
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    const next = j >= b.length || (i < a.length && a[i] <= b[j]) ? a[i] : b[j];
    if (i < a.length && a[i] === next) ++i;
    if (j < b.length && b[j] === next) ++j;
    out.push(next);
  }
  return out;
}

// Returns, for each of `wanted`, its index in `have` by `indexOf` (a Map),
// or -1 where it has none.
function indexesIn(wanted, indexOf) {
  return Int32Array.from(wanted, (w) => indexOf.get(w) ?? -1);
}

// Returns the model of the page from its JSON `data` and the bytes of the
// two glances: each run's model, the tiles of either run (the base run's in
// its order, then the new run's others), the phases of either ascending,
// and where each tile and phase lies in each run (-1 where it has none).
export function compareModel(data, glanceBytes) {
  const runs = data.runs.map((run, k) => timelineModel(run, glanceBytes[k]));
  const tiles = [...runs[0].physical];
  const seen = new Set(tiles);
  for (const t of runs[1].physical) if (!seen.has(t)) tiles.push(t);
  const phases = unionOf(runs[0].phases, runs[1].phases);
  const rowIn = runs.map((run) => indexesIn(tiles, run.rowOf));
  const columnIn = runs.map((run) => indexesIn(phases, run.columnOfPhase));
  const rowOf = new Map(tiles.map((t, r) => [t, r]));
  const columnOf = new Map(phases.map((p, c) => [p, c]));
  return { data, runs, tiles, phases, rowIn, columnIn, rowOf, columnOf, sameProgram: data.sameProgram };
}

// Returns the cycles of tile `r` in phase `c` (the page's rows and
// columns) in run `k`: 0 where the run has no samples there.
export function cellCycles(model, k, r, c) {
  const row = model.rowIn[k][r];
  const column = model.columnIn[k][c];
  if (row < 0 || column < 0) return 0;
  const run = model.runs[k];
  return run.phaseCycles[row * run.phaseCount + column];
}

// Returns the change from `before` to `after` cycles as their ratio: null
// when neither has any, 0 or Infinity when only one has.
export function changeRatio(before, after) {
  if (before === 0 && after === 0) return null;
  return before === 0 ? Infinity : after / before;
}

// The tops the colour scale of changes may take.
const NICE_TOPS = [1.02, 1.05, 1.1, 1.25, 1.5, 2, 3, 4, 8];

// Returns the top of the scale of changes: the smallest of NICE_TOPS that
// holds every finite change of a cell either way, so that the largest
// change stands out in the darkest colour.
export function changeTop(model) {
  let most = 1;
  for (let r = 0; r < model.tiles.length; ++r) {
    for (let c = 0; c < model.phases.length; ++c) {
      const ratio = changeRatio(cellCycles(model, 0, r, c), cellCycles(model, 1, r, c));
      if (ratio === null || ratio === 0 || ratio === Infinity) continue;
      most = Math.max(most, ratio, 1 / ratio);
    }
  }
  return NICE_TOPS.find((top) => top >= most) ?? NICE_TOPS[NICE_TOPS.length - 1];
}

// Returns the samples of run `k` of tile `r` in phase `c` (the page's row
// and column), in order, as the first and the end of a range of samples
// (empty where the run has none there). A tile's samples run in phase
// order, so they lie together.
export function phaseSamples(model, samples, k, r, c) {
  const row = model.rowIn[k][r];
  const column = model.columnIn[k][c];
  if (row < 0 || column < 0 || samples === null) return [0, 0];
  const { tileFirst } = model.runs[k];
  const columnOfLabel = samples.labels.column;
  let lo = tileFirst[row];
  let hi = tileFirst[row + 1];
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (columnOfLabel[samples.labelOf(mid)] < column) lo = mid + 1; else hi = mid;
  }
  let end = lo;
  while (end < tileFirst[row + 1] && columnOfLabel[samples.labelOf(end)] === column) ++end;
  return [lo, end];
}

// Returns where phase `c` (the page's column) begins on the card in run
// `k`, in cycles from the run's origin, and how long the card is in it.
export function phaseExtent(model, k, c) {
  const column = model.columnIn[k][c];
  if (column < 0) return null;
  const run = model.runs[k];
  return { begin: run.phaseBegin[column], cycles: run.phaseEnd[column] - run.phaseBegin[column] };
}

// Returns the sample of the other run that is sample `i` of run `k` (the
// same step of the same tile, when the runs are of one program), or -1.
export function matchedSample(model, samplesOfK, k, i) {
  if (!model.sameProgram) return -1;
  const run = model.runs[k];
  const other = model.runs[1 - k];
  const row = samplesOfK.rowOfSample(i);
  const otherRow = other.rowOf.get(run.physical[row]);
  if (otherRow === undefined) return -1;
  const at = other.tileFirst[otherRow] + (i - run.tileFirst[row]);
  return at < other.tileFirst[otherRow + 1] ? at : -1;
}

// Returns a change of cycles said in words: the difference, signed, and the
// ratio ("+120 cycles, x1.500").
export function changeInWords(before, after) {
  const difference = after - before;
  const ratio = changeRatio(before, after);
  const times = ratio === null ? '' : ratio === Infinity ? ', new' : `, x${ratio.toFixed(3)}`;
  return `${difference >= 0 ? '+' : ''}${difference} cycles${times}`;
}
