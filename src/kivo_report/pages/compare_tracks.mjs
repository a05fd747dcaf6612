// The compare page's tracks: one tile's steps in one phase in the base run
// above and in the new run below, each run's cycles counted from where the
// card began the phase in that run, so that the two line up and a step that
// takes longer pushes the ones after it to the right. Scroll to zoom,
// double-click for the whole phase, hover a step for both runs' figures.

import { colourKey, formatTime, hideTip, niceStep, showTip, sizeCanvas } from './page_drawing.mjs';
import { changeInWords, changeRatio, matchedSample, phaseExtent, phaseSamples } from './compare_model.mjs';
import { KIND_COLOURS, rgb } from './timeline_model.mjs';

// Height of the ruler and of a track, room for the track names, the
// height of the strip atop a new run's step that shows its change.
const RULER = 30;
const ROW = 28;
const TRACK_LABEL = 170;
const STRIP = 4;
const ZOOM_STEP = 1.5;

// The tracks of `page`.
export class CompareTracks {
  constructor(page) {
    this.page = page;
    this.canvas = document.getElementById('tracks');
    this.width = 800;
    // Per run: the samples shown [first, end) and where the phase begins.
    this.shown = [null, null];
    // The cycles from the phase's beginning on view.
    this.view = { x0: 0, x1: 1, whole: 1 };
    const kinds = document.getElementById('kinds');
    page.model.runs[0].kinds.forEach((name, k) => kinds.append(colourKey(KIND_COLOURS[k], name)));
    this.listen();
  }

  // Takes the samples of the chosen tile and phase in both runs, and shows
  // the whole phase.
  choose() {
    const { model, samples, state } = this.page;
    const r = model.rowOf.get(state.tile);
    let whole = 1;
    for (let k = 0; k < 2; ++k) {
      const extent = r === undefined || state.column < 0 ? null : phaseExtent(model, k, state.column);
      if (extent === null || samples[k] === null) {
        this.shown[k] = null;
        continue;
      }
      const [first, end] = phaseSamples(model, samples[k], k, r, state.column);
      this.shown[k] = { first, end, begin: extent.begin };
      whole = Math.max(whole, extent.cycles);
      for (let i = first; i < end; ++i) whole = Math.max(whole, samples[k].startOf(i) + samples[k].cycles[i] - extent.begin);
    }
    this.view = { x0: 0, x1: whole, whole };
  }

  // Returns the x on the canvas of `c` cycles from the phase's beginning.
  xOf(c) {
    return TRACK_LABEL + ((c - this.view.x0) / (this.view.x1 - this.view.x0)) * this.width;
  }

  // Draws both tracks under the ruler.
  draw() {
    const { model, state } = this.page;
    this.width = Math.max(300, this.page.viewWidth() - 24 - TRACK_LABEL - 10);
    const height = RULER + 2 * ROW + 4;
    const context = sizeCanvas(this.canvas, TRACK_LABEL + this.width + 10, height);
    context.font = '11px system-ui, sans-serif';
    context.textBaseline = 'middle';
    context.fillStyle = '#fafafa';
    context.fillRect(TRACK_LABEL, 0, this.width, height);
    context.save();
    context.beginPath();
    context.rect(TRACK_LABEL, 0, this.width, height);
    context.clip();
    this.drawRuler(context);
    for (let k = 0; k < 2; ++k) this.drawSteps(context, k, RULER + k * ROW);
    context.restore();
    context.fillStyle = '#333';
    const r = model.rowOf.get(state.tile);
    const phase = state.column >= 0 ? model.phases[state.column] : '-';
    for (let k = 0; k < 2; ++k) {
      const which = k === 0 ? 'base' : 'new';
      const text = r === undefined ? `${which}: no tile chosen` : `${which}: tile ${state.tile}, phase ${phase}`;
      context.fillText(this.shown[k] ? text : `${text} (none)`, 2, RULER + k * ROW + ROW / 2);
    }
  }

  // Draws the ruler: microseconds from where the card began the phase.
  drawRuler(context) {
    const run = this.page.model.runs[0];
    const { x0, x1 } = this.view;
    const us0 = run.toMicroseconds(x0);
    const us1 = run.toMicroseconds(x1);
    const unit = niceStep(us1 - us0, this.width, 90);
    context.fillStyle = '#666';
    for (let us = Math.ceil(us0 / unit) * unit; us <= us1; us += unit) {
      const x = this.xOf(run.toCycles(us));
      context.fillRect(Math.floor(x), RULER - 8, 1, 8);
      context.fillText(`+${formatTime(us, unit)}`, x + 3, RULER - 16);
    }
  }

  // Draws run `k`'s samples on the track at `y`; on the new run's track a
  // strip atop each step matched in the base run shows its change.
  drawSteps(context, k, y) {
    const shown = this.shown[k];
    const samples = this.page.samples[k];
    if (!shown) return;
    const { model } = this.page;
    const scale = this.page.glance.scale;
    for (let i = shown.first; i < shown.end; ++i) {
      const from = samples.startOf(i) - shown.begin;
      const x0 = this.xOf(from);
      const x1 = this.xOf(from + samples.cycles[i]);
      if (x1 < TRACK_LABEL || x0 > TRACK_LABEL + this.width) continue;
      context.fillStyle = KIND_COLOURS[samples.labels.kind[samples.labelOf(i)]];
      context.fillRect(x0, y + 3, Math.max(1, x1 - x0 - 0.5), ROW - 6);
      if (k === 0) continue;
      const j = matchedSample(model, samples, 1, i);
      if (j < 0) continue;
      const ratio = changeRatio(this.page.samples[0].cycles[j], samples.cycles[i]);
      if (ratio === null || ratio === 1) continue;
      context.fillStyle = rgb(ratio === Infinity ? [0, 0, 0] : scale.colour(ratio));
      context.fillRect(x0, y, Math.max(1, x1 - x0 - 0.5), STRIP);
    }
  }

  // Returns the sample of run `k` drawn at cycle `c` from the phase's
  // beginning, or -1.
  sampleAt(k, c) {
    const shown = this.shown[k];
    const samples = this.page.samples[k];
    if (!shown) return -1;
    let lo = shown.first;
    let hi = shown.end;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (samples.startOf(mid) + samples.cycles[mid] - shown.begin <= c) lo = mid + 1; else hi = mid;
    }
    return lo < shown.end && samples.startOf(lo) - shown.begin <= c ? lo : -1;
  }

  // Returns what sample `i` of run `k` is, in words, with its figures in
  // the other run when the runs are of one program.
  describe(k, i) {
    const { model, samples } = this.page;
    const lines = [`${k === 0 ? 'base' : 'new'} run: ${samples[k].describe(i)}`];
    const j = matchedSample(model, samples[k], k, i);
    if (j >= 0) {
      const before = k === 0 ? samples[0].cycles[i] : samples[0].cycles[j];
      const after = k === 0 ? samples[1].cycles[j] : samples[1].cycles[i];
      lines.push(`base ${before} cycles, new ${after} cycles: ${changeInWords(before, after)}`);
    }
    return lines.join('\n');
  }

  // Returns the sample under the pointer of `event` as [run, sample], or null.
  pointed(event) {
    const box = this.canvas.getBoundingClientRect();
    const x = event.clientX - box.left;
    const k = Math.floor((event.clientY - box.top - RULER) / ROW);
    if (x < TRACK_LABEL || k < 0 || k > 1) return null;
    const c = this.view.x0 + ((x - TRACK_LABEL) / this.width) * (this.view.x1 - this.view.x0);
    const i = this.sampleAt(k, c);
    return i < 0 ? null : [k, i];
  }

  // Returns the middle of step `step` of the chosen tile in run `k` (its
  // place in the tile's samples) in the window's coordinates, or null when
  // it is not drawn: for tests.
  stepPoint(k, step) {
    const shown = this.shown[k];
    if (!shown) return null;
    const run = this.page.model.runs[k];
    const i = run.tileFirst[run.rowOf.get(this.page.state.tile)] + step;
    if (i < shown.first || i >= shown.end) return null;
    const samples = this.page.samples[k];
    const from = samples.startOf(i) - shown.begin;
    const box = this.canvas.getBoundingClientRect();
    const x = (Math.max(TRACK_LABEL, this.xOf(from)) + Math.min(TRACK_LABEL + this.width, this.xOf(from + samples.cycles[i]))) / 2;
    return { x: box.left + x, y: box.top + RULER + k * ROW + ROW / 2 };
  }

  // Hover, zoom by the wheel, double-click for the whole phase.
  listen() {
    this.canvas.addEventListener('mousemove', (event) => {
      const hit = this.pointed(event);
      if (hit) showTip(this.describe(hit[0], hit[1]), event); else hideTip();
    });
    this.canvas.addEventListener('mouseleave', hideTip);
    this.canvas.addEventListener('wheel', (event) => {
      event.preventDefault();
      const box = this.canvas.getBoundingClientRect();
      const { x0, x1, whole } = this.view;
      const at = x0 + ((event.clientX - box.left - TRACK_LABEL) / this.width) * (x1 - x0);
      const factor = event.deltaY > 0 ? ZOOM_STEP : 1 / ZOOM_STEP;
      const span = Math.min(whole, Math.max(8, (x1 - x0) * factor));
      const left = Math.max(0, Math.min(whole - span, at - (at - x0) * (span / (x1 - x0))));
      this.view = { x0: left, x1: left + span, whole };
      this.draw();
    }, { passive: false });
    this.canvas.addEventListener('dblclick', () => {
      this.view = { x0: 0, x1: this.view.whole, whole: this.view.whole };
      this.draw();
    });
  }
}
