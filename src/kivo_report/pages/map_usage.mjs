// Bytes in use on the card and on each tile at each phase, worked out from
// the regions' columns (map_columns.mjs): the card's curve, each tile's
// curve and each tile's peak. Pure functions of the columns, with no
// document, so that node's test runner checks them.

import { narrowestArray } from './page_bytes.mjs';

// Returns how many phases the page shows: the data's count, at least one.
export const shownPhaseCount = (data) => Math.max(1, data.phaseCount);

// Returns `out` (or a new array of phaseCount + 1 zeros) with the bytes in
// use at each phase of regions from..to-1 added, from their lifetime starts
// and ends: one pass over the regions and one over the phases. Lifetimes
// are cut at phaseCount, where their ends go: the figure after the last
// phase is zero.
export function usageCurve(columns, phaseCount, from, to, out) {
  const { size, liveFrom, liveUntil } = columns;
  const curve = out || new Float64Array(phaseCount + 1);
  for (let i = from; i < to; ++i) {
    const start = Math.min(liveFrom[i], phaseCount);
    const end = Math.min(liveUntil[i], phaseCount);
    if (end <= start) continue;
    curve[start] += size[i];
    curve[end] -= size[i];
  }
  for (let p = 1; p <= phaseCount; ++p) curve[p] += curve[p - 1];
  return curve;
}

// Returns the highest point of `curve` over phases 0..phaseCount-1 as
// { bytes, phase }, the first phase on ties.
export function curvePeak(curve, phaseCount) {
  let best = 0;
  for (let p = 1; p < phaseCount; ++p) if (curve[p] > curve[best]) best = p;
  return { bytes: curve[best], phase: best };
}

// Returns the most bytes tile `t` holds at any phase below phaseCount, by a
// sweep over its lifetime starts and ends in phase order (for when there is
// no table of every tile at every phase).
export function sweepPeak(columns, phaseCount, t) {
  const { first, size, liveFrom, liveUntil } = columns;
  const order = (key) => {
    const indexes = new Uint32Array(first[t + 1] - first[t]);
    for (let k = 0; k < indexes.length; ++k) indexes[k] = first[t] + k;
    return indexes.sort((a, b) => key[a] - key[b]);
  };
  const starts = order(liveFrom);
  const ends = order(liveUntil);
  let most = 0;
  let bytes = 0;
  let s = 0;
  let e = 0;
  while (s < starts.length) {
    const p = liveFrom[starts[s]];
    if (p >= phaseCount) break;
    // What ends at p is gone at p; what starts at p is there.
    while (e < ends.length && liveUntil[ends[e]] <= p) {
      if (liveFrom[ends[e]] < liveUntil[ends[e]]) bytes -= size[ends[e]];
      ++e;
    }
    while (s < starts.length && liveFrom[starts[s]] === p) {
      if (liveFrom[starts[s]] < liveUntil[starts[s]]) bytes += size[starts[s]];
      ++s;
    }
    most = Math.max(most, bytes);
  }
  return most;
}

// The most figures the table of every tile at every phase may hold.
const TABLE_FIGURES = 1 << 24;

// Returns the table of every tile's bytes at every phase, a row of
// phaseCount + 1 figures a tile, in the narrowest array that holds the
// largest sum of a tile's sizes.
function usageTable(columns, phaseCount) {
  const { first, size } = columns;
  const tileCount = first.length - 1;
  let most = 0;
  for (let t = 0; t < tileCount; ++t) {
    let sum = 0;
    for (let i = first[t]; i < first[t + 1]; ++i) sum += size[i];
    most = Math.max(most, sum);
  }
  const table = narrowestArray(most, tileCount * (phaseCount + 1));
  const row = new Float64Array(phaseCount + 1);
  for (let t = 0; t < tileCount; ++t) {
    row.fill(0);
    usageCurve(columns, phaseCount, first[t], first[t + 1], row);
    table.set(row, t * (phaseCount + 1));
  }
  return table;
}

// Bytes in use over `phaseCount` phases: `card` (the card's figure at each
// phase), `peak` (each tile's most at any phase), and each tile's figures
// from a table of every tile at every phase when it holds no more than
// `tableFigures`, or else summed from the columns when asked for.
export class Usage {
  // Works out the card's curve, the table when it fits, and the peaks.
  constructor(columns, phaseCount, tableFigures = TABLE_FIGURES) {
    const tileCount = columns.first.length - 1;
    this.columns = columns;
    this.phaseCount = phaseCount;
    this.card = usageCurve(columns, phaseCount, 0, columns.total);
    this.table = tileCount * (phaseCount + 1) <= tableFigures ? usageTable(columns, phaseCount) : null;
    this.peak = new Float64Array(tileCount);
    for (let t = 0; t < tileCount; ++t) {
      this.peak[t] = this.table ? curvePeak(this.tileCurve(t), phaseCount).bytes : sweepPeak(columns, phaseCount, t);
    }
  }

  // Returns the bytes in use on tile `t` at phase `p`.
  bytesAt(t, p) {
    if (this.table) return this.table[t * (this.phaseCount + 1) + p];
    const { first, size, liveFrom, liveUntil } = this.columns;
    let bytes = 0;
    for (let i = first[t]; i < first[t + 1]; ++i) if (liveFrom[i] <= p && p < liveUntil[i]) bytes += size[i];
    return bytes;
  }

  // Returns tile `t`'s bytes at every phase (and a zero after the last).
  tileCurve(t) {
    const n = this.phaseCount + 1;
    return this.table ? this.table.subarray(t * n, (t + 1) * n)
                      : usageCurve(this.columns, this.phaseCount, this.columns.first[t], this.columns.first[t + 1]);
  }
}
