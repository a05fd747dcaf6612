// What limits the run, from the figures kivo works out when it writes the
// timeline page: the rows of the critical path's table, of the tables of
// what held the card (by kind of work and by tile), the path's samples by
// tile row for the tracks, and what a change of a kernel or a tile would
// gain. Pure: no document, so that node imports it.

// The kinds of step in words, in the order of the data's kinds.
export const KIND_WORDS = ['exchange', 'compute', 'synchronisation', 'idle'];

// Returns a share of `total` as a percentage with one decimal.
export const percent = (part, total) => `${total > 0 ? ((100 * part) / total).toFixed(1) : '0.0'}%`;

// Returns the cycles of every tile together, from the data's "waiting.kinds".
export const tileTimeOf = (waiting) => (waiting?.kinds ?? []).reduce((sum, c) => sum + c, 0);

// Returns the rows of the critical path's table: each kind of work on the
// path ({kind, name, kernel, cycles, steps, tileTime}), the most cycles
// first, then the cycles before its first step and between its steps (kind
// -1, no steps); with each its share of the run (`ofRun`) and, for work,
// the share of all tile time its calls take anywhere on the card (`ofTile`,
// null for the other rows). The rows add up to the run.
export function pathRows(path, tileTime) {
  const rows = path.works.map((w) => ({ ...w, ofRun: w.cycles / path.run, ofTile: tileTime > 0 ? w.tileTime / tileTime : 0 }))
    .sort((a, b) => b.cycles - a.cycles || a.name.localeCompare(b.name));
  const gap = (name, cycles) => ({ kind: -1, name, kernel: false, cycles, steps: null, tileTime: null,
                                   ofRun: cycles / path.run, ofTile: null });
  rows.push(gap('before the path\'s first step', path.leadIn), gap('between steps', path.between));
  return rows;
}

// Returns the rows of the table of waiting by the kind of work that caused
// it: each work's direct and propagated cycles and their share of all the
// waiting, the most first, then the waiting that goes back to the tiles'
// different starts (kind -1).
export function heldByWork(costs) {
  const share = (cycles) => (costs.waited > 0 ? cycles / costs.waited : 0);
  const rows = costs.works.map((w) => ({ ...w, share: share(w.direct + w.propagated) }))
    .sort((a, b) => b.direct + b.propagated - (a.direct + a.propagated) || a.name.localeCompare(b.name));
  if (costs.fromStart > 0) {
    rows.push({ kind: -1, name: 'the tiles\' different starts', kernel: false, direct: costs.fromStart, propagated: 0,
                share: share(costs.fromStart) });
  }
  return rows;
}

// Returns the rows of the table of waiting by the tile that caused it, the
// most first, each with its share of all the waiting.
export function heldByTile(costs) {
  return costs.tiles.map((t) => ({ ...t, share: costs.waited > 0 ? t.caused / costs.waited : 0 }))
    .sort((a, b) => b.caused - a.caused || a.tile - b.tile);
}

// The critical path's samples by tile row, for the tracks: the indices
// (over every tile's samples, `tileFirst[row] + sample`) of each row's
// samples on the path in time order, from the data's flat [tile row,
// sample] pairs.
export class PathSamples {
  constructor(steps, tileFirst) {
    const rows = tileFirst.length - 1;
    // Where each row's samples begin in `samples`, by counting first.
    this.first = new Uint32Array(rows + 1);
    for (let k = 0; k < steps.length; k += 2) ++this.first[steps[k] + 1];
    for (let r = 0; r < rows; ++r) this.first[r + 1] += this.first[r];
    this.samples = new Uint32Array(steps.length / 2);
    const next = this.first.slice(0, rows);
    for (let k = 0; k < steps.length; k += 2) this.samples[next[steps[k]]++] = tileFirst[steps[k]] + steps[k + 1];
  }

  // Returns the position in `samples` of row `row`'s first path sample at
  // or after sample `i`.
  from(row, i) {
    let lo = this.first[row];
    let hi = this.first[row + 1];
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.samples[mid] < i) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // Returns whether sample `i` of row `row` lies on the path.
  has(row, i) {
    const k = this.from(row, i);
    return k < this.first[row + 1] && this.samples[k] === i;
  }

  // Returns the path's cycles on row `row`: each of its samples' cycles
  // less `waitOf(i)`, a synchronisation step's wait for the last tile of its
  // rendezvous, which the path runs through on the last tile instead.
  cyclesOn(row, cycles, waitOf) {
    let sum = 0;
    for (let k = this.first[row]; k < this.first[row + 1]; ++k) sum += cycles[this.samples[k]] - waitOf(this.samples[k]);
    return sum;
  }
}

// Returns what making kernel `name` take `factor` times its cycles would
// do, from the data's "whatIf" and "criticalPath": the predicted run, the
// gain in cycles (negative for a loss) and as a share of the run, the
// kernel's share of tile time and its cycles on the path; null for a kernel
// or factor the data lacks.
export function kernelWhatIf(whatIf, path, name, factor) {
  const kernel = whatIf.kernels.find((k) => k.name === name);
  const f = whatIf.factors.indexOf(factor);
  if (!kernel || f < 0) return null;
  const onPath = path.works.reduce((sum, w) => sum + (w.kernel && w.name === name ? w.cycles : 0), 0);
  return figures(whatIf, kernel.runs[f], kernel.cycles, onPath);
}

// Returns what making tile `tile` (physical) take the data's tileFactor
// times its cycles would do, as kernelWhatIf, with `onPath` its cycles on
// the path; null for a tile the data lacks.
export function tileWhatIf(whatIf, tile, onPath) {
  const t = whatIf.tiles.find((x) => x.tile === tile);
  return t ? figures(whatIf, t.run, t.cycles, onPath) : null;
}

function figures(whatIf, run, cycles, onPath) {
  const gain = whatIf.run - run;
  return { run, gain, ofRun: whatIf.run > 0 ? gain / whatIf.run : 0, ofTile: whatIf.tileTime > 0 ? cycles / whatIf.tileTime : 0,
           onPath };
}

// Returns the causal profile's ranking: the `most` kernels and the `most`
// tiles that gain the run most at the data's tileFactor, each as {name or
// tile, cycles, run, gain}, the largest gain first (ties by name or tile).
// Kernels without a prediction at that factor are left out.
export function causalRanking(whatIf, most) {
  const f = whatIf.factors.indexOf(whatIf.tileFactor);
  const byGain = (a, b) => b.gain - a.gain;
  const kernels = f < 0 ? [] : whatIf.kernels.map((k) => ({ name: k.name, cycles: k.cycles, run: k.runs[f], gain: whatIf.run - k.runs[f] }))
    .sort((a, b) => byGain(a, b) || a.name.localeCompare(b.name));
  const tiles = whatIf.tiles.map((t) => ({ tile: t.tile, cycles: t.cycles, run: t.run, gain: whatIf.run - t.run }))
    .sort((a, b) => byGain(a, b) || a.tile - b.tile);
  return { kernels: kernels.slice(0, most), tiles: tiles.slice(0, most) };
}
