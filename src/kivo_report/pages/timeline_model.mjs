// What the timeline page knows of its report before the samples come: the
// tiles, the phases and each tile's cycles in each (the glance), the clock,
// and the colour scale of the glance. Pure: no document, so that node
// imports it.

import { decodeGlance } from './timeline_decoding.mjs';

// Returns the page's model from its JSON `data` and the bytes of its glance.
export function timelineModel(data, glanceBytes) {
  const tileCount = data.tiles.length;
  const physical = Uint32Array.from(data.tiles);
  const rowOf = new Map();
  for (let r = 0; r < tileCount; ++r) rowOf.set(physical[r], r);
  const tileFirst = new Uint32Array(tileCount + 1);
  for (let r = 0; r < tileCount; ++r) tileFirst[r + 1] = tileFirst[r] + data.counts[r];
  const phaseCount = data.phaseCount;
  const glance = decodeGlance(glanceBytes, tileCount, phaseCount);
  const columnOfPhase = new Map();
  for (let c = 0; c < phaseCount; ++c) columnOfPhase.set(glance.phases[c], c);
  const tileTotal = new Float64Array(tileCount);
  for (let r = 0; r < tileCount; ++r) {
    let total = 0;
    for (let c = 0; c < phaseCount; ++c) total += glance.phaseCycles[r * phaseCount + c];
    tileTotal[r] = total;
  }
  const clockHz = data.clockHz;
  return {
    data,
    texts: data.texts,
    lowerTexts: data.texts.map((text) => text.toLowerCase()),
    kinds: data.kinds,
    tileCount,
    physical,
    rowOf,
    tileFirst,
    sampleCount: data.samples,
    toMicroseconds: (cycles) => (cycles * 1e6) / clockHz,
    toCycles: (microseconds) => (microseconds * clockHz) / 1e6,
    phaseCount,
    ...glance,
    columnOfPhase,
    runEnd: glance.phaseEnd.reduce((a, b) => Math.max(a, b), 1),
    tileTotal,
    // Returns the name of tile row `r`, with its logical number when it has one.
    tileName: (r) => (data.logical[r] >= 0 ? `tile ${physical[r]} (logical ${data.logical[r]})` : `tile ${physical[r]}`),
  };
}

// The tops the colour scale may take, as ratios to the phase's median.
const NICE_TOPS = [1.02, 1.05, 1.1, 1.25, 1.5, 2, 3, 4, 8];

// Returns the top of the glance's colour scale: the smallest of NICE_TOPS
// with at most a hundredth of the cells above it, so that the card's own
// stragglers stand out in the darkest colour.
export function scaleTopOf(model) {
  const { tileCount, phaseCount, phaseCycles, median } = model;
  // How many cells lie above each candidate top.
  const above = new Float64Array(NICE_TOPS.length);
  let cells = 0;
  for (let r = 0; r < tileCount; ++r) {
    for (let c = 0; c < phaseCount; ++c) {
      const v = phaseCycles[r * phaseCount + c];
      if (!(v > 0) || !(median[c] > 0)) continue;
      ++cells;
      const ratio = v / median[c];
      for (let k = 0; k < NICE_TOPS.length && ratio > NICE_TOPS[k]; ++k) ++above[k];
    }
  }
  const k = NICE_TOPS.findIndex((_, j) => above[j] <= cells / 100);
  return NICE_TOPS[k < 0 ? NICE_TOPS.length - 1 : k];
}

// Slow: white to orange to dark red; fast: white to blue.
const SLOW = [[247, 247, 247], [253, 174, 97], [215, 48, 39], [103, 0, 13]];
const FAST = [[247, 247, 247], [171, 217, 233], [69, 117, 180]];
// The colour of a cell without samples.
export const EMPTY = [225, 225, 225];
// Steps in the table of colours by ratio.
const LUT_STEPS = 512;

// Returns the colour `f` of the way along `stops`, as [r, g, b].
function ramp(stops, f) {
  const x = Math.max(0, Math.min(1, f)) * (stops.length - 1);
  const k = Math.min(stops.length - 2, Math.floor(x));
  const t = x - k;
  return stops[k].map((v, j) => Math.round(v + (stops[k + 1][j] - v) * t));
}

// Colours of values on a log scale from `bottom` to `top`, by `colourOf`,
// with a table of them by the value's logarithm for drawing many cells.
class LogScale {
  constructor(bottom, top, colourOf) {
    this.bottom = bottom;
    this.top = top;
    this.colourOf = colourOf;
    this.logBottom = Math.log(bottom);
    this.logSpan = Math.log(top) - this.logBottom;
    this.lut = new Uint8Array(LUT_STEPS * 3);
    for (let k = 0; k < LUT_STEPS; ++k) this.lut.set(this.colour(this.ratioAt((k + 0.5) / LUT_STEPS)), 3 * k);
  }

  // Returns the value `f` of the way along the scale.
  ratioAt(f) {
    return Math.exp(this.logBottom + f * this.logSpan);
  }

  // Returns the colour of `value` as [r, g, b], EMPTY for none.
  colour(value) {
    return value > 0 ? this.colourOf(value) : EMPTY;
  }

  // Returns the colour of `value` (above 0) from the table, as three bytes.
  tableColour(value) {
    const k = 3 * Math.max(0, Math.min(LUT_STEPS - 1, Math.floor(((Math.log(value) - this.logBottom) / this.logSpan) * LUT_STEPS)));
    return this.lut.subarray(k, k + 3);
  }
}

// The glance's colours of ratios to a phase's median on a log scale from
// 1/top to top: slow red, fast blue.
export class RatioScale extends LogScale {
  constructor(top) {
    super(1 / top, top, (ratio) => {
      const f = Math.log(ratio) / Math.log(top);
      return f >= 0 ? ramp(SLOW, f) : ramp(FAST, -f);
    });
  }
}

// Returns the fewest (above 0) and the most cycles of any cell of `model`.
function cycleRange(model) {
  let low = Infinity;
  let high = 0;
  for (const v of model.phaseCycles) {
    if (v > 0 && v < low) low = v;
    if (v > high) high = v;
  }
  const bottom = Number.isFinite(low) ? low : 1;
  return [bottom, Math.max(high, bottom * 2)];
}

// The glance's colours of cycles on one log scale for every phase, from the
// fewest to the most cycles of any cell: white to dark red.
export class CycleScale extends LogScale {
  constructor(model) {
    const [bottom, top] = cycleRange(model);
    super(bottom, top, (cycles) => ramp(SLOW, (Math.log(cycles) - Math.log(bottom)) / (Math.log(top) - Math.log(bottom))));
  }
}

// Returns [r, g, b] as a CSS colour.
export const rgb = (c) => `rgb(${c[0]},${c[1]},${c[2]})`;
// The colours of the kinds of step, in the order of the data's kinds.
export const KIND_COLOURS = ['#4e79a7', '#f28e2b', '#9d9d9d', '#d4c9a8'];
// The colours of a wait at a rendezvous: a gap with a thread through it.
export const WAIT_GAP = '#ffffff';
export const WAIT_THREAD = '#9d9d9d';
// The colour of samples the search or the step table marks.
export const MARK_COLOUR = '#8e3fd6';
// The colour of the band under each step of the critical path.
export const PATH_COLOUR = '#d62728';
