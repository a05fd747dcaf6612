// The timeline page's tracks: the chosen tiles' steps over time, one row a
// tile, on the card's clock under a time ruler with the card's phase
// boundaries, the phase on view shaded. A synchronisation step's wait for
// the last tile of its rendezvous is drawn as a gap of its own, the
// rendezvous's own cycles after it. Scroll to zoom, drag to pan,
// double-click for the whole run, hover a step for its description.

import { formatTime, hideTip, niceStep, showTip, sizeCanvas } from './page_drawing.mjs';
import { KIND_COLOURS, MARK_COLOUR, PATH_COLOUR, WAIT_GAP, WAIT_THREAD } from './timeline_model.mjs';
import { MIN_SPAN, setSpan } from './timeline_state.mjs';
import { Rendezvous } from './timeline_waiting.mjs';

// Height of the time ruler (the time, then the band of the card's phase
// starts, then that of the first chosen tile's), of a track, and room for
// the track names.
export const RULER = 44;
const CARD_BAND = 16;
const TILE_BAND = 30;
export const ROW = 24;
export const TRACK_LABEL = 150;
// The span's change for a notch of the wheel or a key, and a key's pan as
// a share of the span.
const ZOOM_STEP = 1.5;
// The colour of the tick where a tile begins a phase.
const PHASE_TICK = '#222';
const PAN_STEP = 0.2;

// The tracks of `page`.
export class Tracks {
  constructor(page) {
    this.page = page;
    this.canvas = document.getElementById('tracks');
    this.width = 800;
    // Milliseconds the last drawing took.
    this.lastDraw = 0;
    this.drag = null;
    this.fragmentTimer = 0;
    // The phase starts marked on the ruler: the card's and the first chosen
    // tile's ({phase, x, named, and for the tile its sample's place in its list}).
    this.rulerMarks = { card: [], tile: [] };
    this.listen();
  }

  // Returns the x of cycle `c` on the canvas.
  xOf(c) {
    const { c0, c1 } = this.page.state;
    return TRACK_LABEL + ((c - c0) / (c1 - c0)) * this.width;
  }

  // Returns the cycle at x on the canvas.
  cycleAt(x) {
    const { c0, c1 } = this.page.state;
    return c0 + ((x - TRACK_LABEL) / this.width) * (c1 - c0);
  }

  // Draws the tracks of the chosen tiles.
  draw() {
    const t0 = performance.now();
    const { state } = this.page;
    this.width = Math.max(300, this.page.viewWidth() - 24 - TRACK_LABEL - 10);
    const height = RULER + Math.max(1, state.tiles.length) * ROW + 4;
    const context = sizeCanvas(this.canvas, TRACK_LABEL + this.width + 10, height);
    context.font = '11px system-ui, sans-serif';
    context.textBaseline = 'middle';
    context.fillStyle = '#fafafa';
    context.fillRect(TRACK_LABEL, 0, this.width, height);
    context.save();
    context.beginPath();
    context.rect(TRACK_LABEL, 0, this.width, height);
    context.clip();
    this.drawPhases(context, height);
    this.drawRuler(context);
    if (this.page.samples) {
      state.tiles.forEach((t, k) => {
        this.drawSteps(context, this.page.model.rowOf.get(t), RULER + k * ROW);
        if (this.page.showPath) this.drawPath(context, this.page.model.rowOf.get(t), RULER + k * ROW);
      });
    }
    context.restore();
    // Track names.
    context.fillStyle = '#333';
    state.tiles.forEach((t, k) => {
      context.fillText(this.page.model.tileName(this.page.model.rowOf.get(t)), 2, RULER + k * ROW + ROW / 2 - 1);
    });
    if (!state.tiles.length) context.fillText('no tile chosen: click a cell above', 2, RULER + ROW / 2);
    this.lastDraw = performance.now() - t0;
  }

  // Shades the phase on view (in the card's band the phase on the card, on
  // each track the tile's own samples of it); marks in the card's band
  // where each phase begins on the card (the first tile to get there),
  // named "card phase N"; and draws through the tracks where the first
  // chosen tile begins each of its phases, named "phase N", so that each of
  // its steps lies after the line of its own phase. As many of each as
  // stay apart; `rulerMarks` keeps those drawn, and whether named.
  drawPhases(context, height) {
    const { model, state, samples } = this.page;
    const { phaseBegin, phaseEnd, phaseCount, phases } = model;
    const column = model.columnOfPhase.get(state.phase);
    this.rulerMarks = { card: [], tile: [] };
    if (column !== undefined) {
      context.fillStyle = '#e3eefa';
      const shade = (from, to, y, h) => {
        const x0 = Math.max(TRACK_LABEL, this.xOf(from));
        const x1 = Math.min(TRACK_LABEL + this.width, this.xOf(to));
        if (x1 > x0) context.fillRect(x0, y, Math.max(1, x1 - x0), h);
      };
      shade(phaseBegin[column], phaseEnd[column], CARD_BAND, TILE_BAND - CARD_BAND - 2);
      state.tiles.forEach((t, k) => {
        const own = samples ? samples.phaseSpan(model.rowOf.get(t), state.phase) : null;
        if (own) shade(own[0], own[1], RULER + k * ROW, ROW);
      });
    }
    // Returns whether a mark at x stays apart from the last one (`last`
    // keeps its x and that of the last named), and whether it is named.
    const place = (x, name, last) => {
      if (x - last.x < 3) return { drawn: false, named: false };
      last.x = x;
      const named = x - last.label > context.measureText(name).width + 8;
      if (named) last.label = x;
      return { drawn: true, named };
    };
    let lo = 0;
    let hi = phaseCount;
    while (lo < hi) { const mid = (lo + hi) >>> 1; if (phaseBegin[mid] < state.c0) lo = mid + 1; else hi = mid; }
    const card = { x: -Infinity, label: -Infinity };
    for (let c = lo; c < phaseCount && phaseBegin[c] <= state.c1; ++c) {
      const x = this.xOf(phaseBegin[c]);
      const name = `card phase ${phases[c]}`;
      const { drawn, named } = place(x, name, card);
      if (!drawn) continue;
      // A tick at the top of the band, so that no name is crossed out.
      context.fillStyle = '#8fa3c0';
      context.fillRect(Math.floor(x), CARD_BAND - 2, 1, 4);
      if (named) {
        context.fillStyle = '#6b7f9e';
        context.fillText(name, x + 1, CARD_BAND + 7);
      }
      this.rulerMarks.card.push({ phase: phases[c], x, named });
    }
    if (!samples || state.tiles.length === 0) return;
    // The first chosen tile's own phase starts, from its samples in view.
    const r = model.rowOf.get(state.tiles[0]);
    const { label, start } = samples;
    const columnOf = samples.labels.column;
    const first = samples.firstVisible(r, state.c0);
    let lastColumn = first > model.tileFirst[r] ? columnOf[label.at(first - 1)] : -1;
    const tile = { x: -Infinity, label: -Infinity };
    for (let i = first; i < model.tileFirst[r + 1]; ++i) {
      const begin = start.at(i);
      if (begin > state.c1) break;
      const c = columnOf[label.at(i)];
      if (c === lastColumn) continue;
      lastColumn = c;
      const x = this.xOf(begin);
      // A phase begun before the view is not marked at its edge.
      if (x < TRACK_LABEL) continue;
      const name = `phase ${phases[c]}`;
      const { drawn, named } = place(x, name, tile);
      if (!drawn) continue;
      context.fillStyle = '#c8c8c8';
      context.fillRect(Math.floor(x), TILE_BAND, 1, height - TILE_BAND);
      if (named) {
        context.fillStyle = '#555';
        context.fillText(name, x + 3, TILE_BAND + 6);
      }
      this.rulerMarks.tile.push({ phase: phases[c], x, named, index: i - model.tileFirst[r] });
    }
  }

  // Draws the time ruler in microseconds.
  drawRuler(context) {
    const { toMicroseconds, toCycles } = this.page.model;
    const { state } = this.page;
    context.fillStyle = '#333';
    const tick = niceStep(toMicroseconds(state.c1 - state.c0), this.width, 90);
    const firstUs = Math.ceil(toMicroseconds(state.c0) / tick) * tick;
    for (let us = firstUs; us <= toMicroseconds(state.c1); us += tick) {
      const x = this.xOf(toCycles(us));
      context.fillRect(Math.floor(x), 0, 1, 6);
      // A label that would run past the tracks' end is left out, not cut.
      const label = formatTime(us, tick);
      if (x + 3 + context.measureText(label).width <= TRACK_LABEL + this.width) context.fillText(label, x + 3, 8);
    }
  }

  // Draws the steps of tile row `r` at height `y`, one rectangle each,
  // steps narrower than a pixel sharing it, named where there is room.
  drawSteps(context, r, y) {
    const { samples, state, model } = this.page;
    const { cycles } = samples;
    const { kind, operation } = samples.labels;
    const labelMark = this.page.marks.labels;
    const anyMark = labelMark !== null;
    // A row that a filter of tiles leaves out has no marked step.
    const rowMarked = anyMark && this.page.marks.rowTaken(r);
    const end = model.tileFirst[r + 1];
    // The hot loop of every redraw: the scale and the columns at hand.
    const { c0, c1 } = state;
    const scale = this.width / (c1 - c0);
    const { label, start } = samples;
    const column = samples.labels.column;
    let lastPixel = -1;
    // Where the tile itself begins a phase: a tick at the top of its track,
    // since the card's boundary lines follow the first tile to get there.
    const first = samples.firstVisible(r, c0);
    let lastColumn = first > model.tileFirst[r] ? column[label.at(first - 1)] : -1;
    for (let i = first; i < end; ++i) {
      const begin = start.at(i);
      if (begin > c1) break;
      const l = label.at(i);
      const x0 = TRACK_LABEL + (begin - c0) * scale;
      const x1 = TRACK_LABEL + (begin + cycles[i] - c0) * scale;
      if (column[l] !== lastColumn) {
        lastColumn = column[l];
        context.globalAlpha = 1;
        context.fillStyle = PHASE_TICK;
        context.fillRect(Math.floor(x0), y, 1, 4);
      }
      const marked = rowMarked && labelMark[l] >= 0;
      if (x1 - x0 < 1) {
        const pixel = Math.floor(x0);
        if (pixel === lastPixel && !marked) continue;
        lastPixel = pixel;
        context.fillStyle = marked ? MARK_COLOUR : KIND_COLOURS[kind[l]];
        context.globalAlpha = anyMark && !marked ? 0.3 : 1;
        context.fillRect(pixel, y + 2, 1, ROW - 6);
        continue;
      }
      context.globalAlpha = anyMark && !marked ? 0.3 : 1;
      const wait = marked ? 0 : this.rendezvous().waitOf(i) * scale;
      if (wait >= 1) {
        // The wait: a gap with a thread, then the rendezvous's own cycles.
        const gapLeft = Math.max(TRACK_LABEL - 1, x0);
        const gapRight = Math.min(TRACK_LABEL + this.width + 1, x0 + wait);
        context.fillStyle = WAIT_GAP;
        context.fillRect(gapLeft, y + 2, Math.max(0, gapRight - gapLeft), ROW - 6);
        context.fillStyle = WAIT_THREAD;
        context.fillRect(gapLeft, y + ROW / 2 - 1, Math.max(0, gapRight - gapLeft), 1);
        context.fillStyle = KIND_COLOURS[kind[l]];
        const rest = Math.max(TRACK_LABEL - 1, x0 + wait);
        if (x1 > rest) context.fillRect(rest, y + 2, Math.max(1, Math.min(TRACK_LABEL + this.width + 1, x1) - rest - 1), ROW - 6);
        continue;
      }
      context.fillStyle = marked ? MARK_COLOUR : KIND_COLOURS[kind[l]];
      const left = Math.max(TRACK_LABEL - 1, x0);
      const right = Math.min(TRACK_LABEL + this.width + 1, x1);
      context.fillRect(left, y + 2, Math.max(1, right - left - (x1 - x0 > 3 ? 1 : 0)), ROW - 6);
      if (right - left > 50) {
        context.globalAlpha = 1;
        context.fillStyle = '#fff';
        context.save();
        context.beginPath();
        context.rect(left, y, right - left - 2, ROW);
        context.clip();
        context.fillText(model.texts[operation[l]], left + 3, y + ROW / 2 - 1);
        context.restore();
      }
    }
    context.globalAlpha = 1;
  }

  // Draws a band under each step of tile row `r` (at height `y`) on the
  // critical path, from where the path takes it up: a synchronisation step
  // after its wait for the last tile of its rendezvous.
  drawPath(context, r, y) {
    const { samples, state, path } = this.page;
    const { c0, c1 } = state;
    const scale = this.width / (c1 - c0);
    context.fillStyle = PATH_COLOUR;
    const end = path.first[r + 1];
    for (let k = path.from(r, samples.firstVisible(r, c0)); k < end; ++k) {
      const i = path.samples[k];
      const begin = samples.startOf(i);
      if (begin > c1) break;
      const x0 = Math.max(TRACK_LABEL - 1, TRACK_LABEL + (begin + this.rendezvous().waitOf(i) - c0) * scale);
      const x1 = Math.min(TRACK_LABEL + this.width + 1, TRACK_LABEL + (begin + samples.cycles[i] - c0) * scale);
      context.fillRect(x0, y + ROW - 3, Math.max(1, x1 - x0), 3);
    }
  }

  // Returns the rendezvous of the page's samples, made when first asked for.
  rendezvous() {
    this.meetings ??= new Rendezvous(this.page.model, this.page.samples);
    return this.meetings;
  }

  // Returns sample `i` described for its tooltip, with its wait at its
  // rendezvous when it waited.
  describe(i) {
    const { samples, path } = this.page;
    const onPath = path?.has(samples.rowOfSample(i), i) ? '\non the critical path' : '';
    const text = samples.describe(i, this.page.table.medianOf(i)) + onPath;
    const r = this.rendezvous().of(i);
    if (r === null) return text;
    const wait = this.rendezvous().waitOf(i);
    const tied = r.tied > 1 ? ` (${r.tied} tied last)` : '';
    return `${text}\n${wait > 0 ? `waited ${wait} cycles for the last of the ${r.tiles} tiles of its rendezvous, tile ${r.lastTile}${tied}`
      : `the last of the ${r.tiles} tiles of its rendezvous to arrive${tied}`}`;
  }

  // Returns the sample of track `k` at canvas x, allowing two pixels for
  // narrow steps, or -1.
  sampleAt(k, x) {
    const { samples, state, model } = this.page;
    const r = model.rowOf.get(state.tiles[k]);
    if (r === undefined || !samples) return -1;
    const c = this.cycleAt(x);
    const slack = (2 / this.width) * (state.c1 - state.c0);
    let best = -1;
    let bestDistance = Infinity;
    for (let i = samples.firstVisible(r, c - slack); i < model.tileFirst[r + 1] && samples.startOf(i) <= c + slack; ++i) {
      const start = samples.startOf(i);
      const distance = c < start ? start - c : c > start + samples.cycles[i] ? c - start - samples.cycles[i] : 0;
      if (distance < bestDistance) { best = i; bestDistance = distance; }
      if (distance === 0) break;
    }
    return bestDistance <= slack ? best : -1;
  }

  // Returns where sample `i` of track `k` lies on the screen, or null when
  // out of view.
  locate(k, i) {
    const { samples } = this.page;
    const x0 = Math.max(TRACK_LABEL, this.xOf(samples.startOf(i)));
    const x1 = Math.min(TRACK_LABEL + this.width, this.xOf(samples.startOf(i) + samples.cycles[i]));
    if (x1 < x0) return null;
    const box = this.canvas.getBoundingClientRect();
    return { x: box.left + (x0 + x1) / 2, y: box.top + RULER + k * ROW + ROW / 2 - 1 };
  }

  // Writes the fragment once the wheel rests.
  scheduleFragment() {
    clearTimeout(this.fragmentTimer);
    this.fragmentTimer = setTimeout(() => this.page.writeFragment(true), 150);
  }

  listen() {
    const { canvas, page } = this;
    canvas.addEventListener('mousedown', (event) => {
      this.drag = { x: event.clientX, c0: page.state.c0, c1: page.state.c1 };
      canvas.classList.add('dragging');
    });
    window.addEventListener('mouseup', () => {
      if (!this.drag) return;
      this.drag = null;
      canvas.classList.remove('dragging');
      page.writeFragment();
    });
    canvas.addEventListener('mousemove', (event) => this.hover(event));
    canvas.addEventListener('mouseleave', hideTip);
    canvas.addEventListener('wheel', (event) => this.zoom(event), { passive: false });
    canvas.addEventListener('dblclick', () => { setSpan(page.state, page.model.runEnd, 0, page.model.runEnd); page.update(); });
  }

  // Pans while dragging; shows the step under the pointer when not.
  hover(event) {
    const { state } = this.page;
    if (this.drag) {
      hideTip();
      const shift = ((event.clientX - this.drag.x) / this.width) * (this.drag.c1 - this.drag.c0);
      state.c0 = this.drag.c0 - shift;
      state.c1 = this.drag.c1 - shift;
      this.draw();
      return;
    }
    const box = this.canvas.getBoundingClientRect();
    const x = event.clientX - box.left;
    const k = Math.floor((event.clientY - box.top - RULER) / ROW);
    const i = x >= TRACK_LABEL && k >= 0 && k < state.tiles.length ? this.sampleAt(k, x) : -1;
    if (i < 0) hideTip(); else showTip(this.describe(i), event);
  }

  // Zooms about the pointer by the wheel's turn.
  zoom(event) {
    event.preventDefault();
    const box = this.canvas.getBoundingClientRect();
    const x = Math.max(TRACK_LABEL, Math.min(TRACK_LABEL + this.width, event.clientX - box.left));
    const c = this.cycleAt(x);
    // A notch of the wheel is 100 pixels, or 3 lines where it counts lines.
    const notches = event.deltaMode === 1 ? event.deltaY / 3 : event.deltaY / 100;
    this.zoomAbout(c, (x - TRACK_LABEL) / this.width, ZOOM_STEP ** Math.max(-4, Math.min(4, notches)));
    this.draw();
    this.scheduleFragment();
  }

  // Scales the span by `factor` keeping cycle `c` at `fraction` of the width.
  zoomAbout(c, fraction, factor) {
    const { state, model } = this.page;
    const span = Math.max(MIN_SPAN, Math.min(model.runEnd * 4, (state.c1 - state.c0) * factor));
    state.c0 = c - fraction * span;
    state.c1 = state.c0 + span;
  }

  // Pans or zooms by the key of `event` (arrows to pan, + or w to zoom in,
  // - or s to zoom out), and returns whether the key was one of those.
  key(event) {
    const { state } = this.page;
    const span = state.c1 - state.c0;
    const centre = (state.c0 + state.c1) / 2;
    switch (event.key) {
      case 'ArrowLeft': state.c0 -= span * PAN_STEP; state.c1 -= span * PAN_STEP; break;
      case 'ArrowRight': state.c0 += span * PAN_STEP; state.c1 += span * PAN_STEP; break;
      case '+': case '=': case 'w': this.zoomAbout(centre, 0.5, 1 / ZOOM_STEP); break;
      case '-': case 's': this.zoomAbout(centre, 0.5, ZOOM_STEP); break;
      default: return false;
    }
    this.draw();
    this.scheduleFragment();
    return true;
  }
}
