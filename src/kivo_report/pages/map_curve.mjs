// The curve of bytes in use per phase: the card's in the upper panel as an
// area, the chosen tiles' in the lower panel as a line each, the peaks
// marked and labelled, a caption saying them in words, and a cursor at the
// view's phase. The curves are drawn once for each set of chosen tiles into
// an image of their own; the cursor and its label over that image at every
// update. A click or a drag on the curve goes to the phase under the pointer.

import { colourKey, hideTip, showTip, sizeCanvas } from './page_drawing.mjs';
import { tileName } from './map_columns.mjs';
import { curvePeak } from './map_usage.mjs';
import { clampPhase } from './map_state.mjs';

const LEFT = 96;
const RIGHT = 16;
const HEIGHT = 216;
// The card's panel above, the chosen tiles' below.
const PANELS = [{ top: 22, height: 72 }, { top: 126, height: 72 }];
// The most chosen tiles drawn.
const CURVE_TILES = 12;
const TILE_COLOURS = ['#1f77b4', '#ff7f0e', '#2ca02c', '#9467bd', '#8c564b', '#e377c2',
                      '#17becf', '#bcbd22', '#7f7f7f', '#393b79', '#637939', '#8c6d31'];
const CARD_FILL = '#c6dbef';
const CARD_LINE = '#3182bd';
const PEAK_COLOUR = '#d62728';
const CURSOR_COLOUR = '#111111';
const FONT = '11px sans-serif';

// Returns the curve of `page`: its canvas and caption, its width in CSS
// pixels, the image of the curves last drawn (null for none) and the labels
// as last drawn; set to follow the pointer.
export function createCurve(page) {
  const curve = { page, canvas: document.getElementById('curve'), caption: document.getElementById('curve-caption'),
                  width: 800, background: null, labels: [] };
  listen(curve);
  return curve;
}

// Returns the width of the panels in CSS pixels.
const spanOf = (curve) => curve.width - LEFT - RIGHT;

// Returns the x of phase `p` on the curve.
function xOf(curve, p) {
  const phaseCount = curve.page.phaseCount;
  return LEFT + (phaseCount <= 1 ? 0.5 : p / (phaseCount - 1)) * spanOf(curve);
}

// Returns the phase nearest x on the curve.
function phaseAtX(curve, x) {
  const phaseCount = curve.page.phaseCount;
  return clampPhase(phaseCount, Math.round(((x - LEFT) / spanOf(curve)) * (phaseCount - 1)));
}

// Returns the y of `bytes` in `panel` whose top stands for `top` bytes.
const yOf = (panel, bytes, top) => panel.top + panel.height - (top > 0 ? (bytes / top) * panel.height : 0);

// Returns the chosen tiles drawn: each one's logical number, bytes at
// every phase and peak ({ bytes, phase }).
function chosenCurves(page) {
  return page.state.tiles.slice(0, CURVE_TILES).map((logical) => {
    const values = page.usage.tileCurve(page.byLogical.get(logical));
    return { tile: logical, curve: values, ...curvePeak(values, page.phaseCount) };
  });
}

// Traces `values` in `panel` against `top`: every phase, or when phases
// outnumber pixels, the most of the phases under each pixel, so that no
// peak is lost.
function traceCurve(curve, context, values, panel, top) {
  const phaseCount = curve.page.phaseCount;
  context.beginPath();
  const pixels = Math.max(1, Math.floor(spanOf(curve)));
  if (phaseCount <= pixels) {
    for (let p = 0; p < phaseCount; ++p) {
      const x = xOf(curve, p);
      const y = yOf(panel, values[p], top);
      if (p === 0) context.moveTo(x, y); else context.lineTo(x, y);
    }
    if (phaseCount === 1) context.lineTo(xOf(curve, 0) + 1, yOf(panel, values[0], top));
    return;
  }
  for (let px = 0; px <= pixels; ++px) {
    const from = Math.floor((px / (pixels + 1)) * phaseCount);
    const to = Math.max(from + 1, Math.floor(((px + 1) / (pixels + 1)) * phaseCount));
    let most = 0;
    for (let p = from; p < to; ++p) most = Math.max(most, values[p]);
    const x = LEFT + (px / pixels) * spanOf(curve);
    const y = yOf(panel, most, top);
    if (px === 0) context.moveTo(x, y); else context.lineTo(x, y);
  }
}

// Returns a label on the curve: its text, where its left end and baseline
// lie (its left end kept inside the panels), its width, and its colour.
function placeLabel(curve, context, text, x, y, colour) {
  context.font = FONT;
  const width = context.measureText(text).width;
  return { text, x: Math.min(Math.max(LEFT, x), curve.width - RIGHT - width), y, width, colour };
}

// Draws `label` as placeLabel gave it.
function drawLabel(context, label) {
  context.font = FONT;
  context.textBaseline = 'bottom';
  context.fillStyle = label.colour;
  context.fillText(label.text, label.x, label.y);
}

// Returns whether two labels would cover each other (labels are 11 px high).
const overlap = (a, b) => a.x < b.x + b.width + 4 && b.x < a.x + a.width + 4 && Math.abs(a.y - b.y) < 12;

// Marks a peak `found` with a dot and returns its label, centred above it.
function markPeak(curve, context, panel, found, top, text) {
  const x = xOf(curve, found.phase);
  const y = yOf(panel, found.bytes, top);
  context.fillStyle = PEAK_COLOUR;
  context.beginPath();
  context.arc(x, y, 4, 0, 2 * Math.PI);
  context.fill();
  const label = placeLabel(curve, context, text, x, Math.max(11, y - 5), PEAK_COLOUR);
  return { ...label, x: Math.min(Math.max(LEFT, x - label.width / 2), curve.width - RIGHT - label.width) };
}

// Draws the panels' backgrounds, names and scales (`tops`, the bytes at the
// top of each), and the phase ticks under the lower panel.
function drawFrame(curve, context, tops) {
  const phaseCount = curve.page.phaseCount;
  context.font = FONT;
  context.textBaseline = 'middle';
  PANELS.forEach((panel, k) => {
    context.fillStyle = '#f6f6f6';
    context.fillRect(LEFT, panel.top, spanOf(curve), panel.height);
    context.fillStyle = '#333';
    context.fillText(k === 0 ? 'card' : 'chosen tiles', 4, panel.top + 8);
    context.fillText(`${tops[k]} B`, 4, panel.top + 22);
    context.fillText('0 B', 4, panel.top + panel.height - 4);
  });
  const bottom = PANELS[1].top + PANELS[1].height;
  let step = 1;
  while ((phaseCount - 1) / step > 12) step *= phaseCount / step > 40 ? 5 : 2;
  context.fillStyle = '#333';
  context.textBaseline = 'top';
  for (let p = 0; p < phaseCount; p += step) {
    const x = xOf(curve, p);
    context.fillRect(x, bottom, 1, 4);
    context.fillText(String(p), x + 2, bottom + 3);
  }
}

// Draws the card's curve as an area under its line, up to its peak `top`.
function drawCardArea(curve, context, top) {
  const card = curve.page.usage.card;
  const panel = PANELS[0];
  traceCurve(curve, context, card, panel, top);
  context.strokeStyle = CARD_LINE;
  context.lineWidth = 1.5;
  context.stroke();
  context.lineTo(xOf(curve, curve.page.phaseCount - 1), panel.top + panel.height);
  context.lineTo(xOf(curve, 0), panel.top + panel.height);
  context.closePath();
  context.fillStyle = CARD_FILL;
  context.fill();
  traceCurve(curve, context, card, panel, top);
  context.stroke();
}

// Says the peaks in words under the curve: the card's, and the highest of
// the chosen tiles drawn (`tiles`, of which `highest` is null for none).
function writeCaption(curve, cardPeak, tiles, highest, colours) {
  const { page } = curve;
  const more = page.state.tiles.length - tiles.length;
  const name = (logical) => tileName(page.data, page.byLogical.get(logical));
  const parts = [`Card: peak ${cardPeak.bytes} bytes at phase ${cardPeak.phase}. `];
  if (highest) {
    // Each chosen tile beside the colour of its line.
    parts.push('Chosen tiles: ');
    tiles.forEach((t, k) => parts.push(k === 0 ? '' : ', ', colourKey(colours[k], name(t.tile))));
    parts.push(`${more > 0 ? ` (and ${more} more, not drawn)` : ''}; ` +
               `the highest, ${name(highest.tile)}, peaks at ${highest.bytes} bytes at phase ${highest.phase}.`);
  } else {
    parts.push('No tile chosen.');
  }
  curve.caption.replaceChildren(...parts);
}

// Returns the image of the curves without the cursor, drawn anew when the
// chosen tiles, the width or the pixel ratio changed: its canvas, the
// card's peak and its label (drawn with the cursor, which may have to make
// room for it), the chosen tiles' peaks, the panels' tops and the tiles'
// colours.
function curveImage(curve) {
  const page = curve.page;
  const ratio = window.devicePixelRatio || 1;
  const key = `${page.state.tiles.join(',')}|${curve.width}|${ratio}`;
  if (curve.background && curve.background.key === key) return curve.background;
  const canvas = document.createElement('canvas');
  const context = sizeCanvas(canvas, curve.width, HEIGHT);
  context.fillStyle = '#fff';
  context.fillRect(0, 0, curve.width, HEIGHT);
  const cardPeak = curvePeak(page.usage.card, page.phaseCount);
  const tiles = chosenCurves(page);
  const tilesTop = tiles.reduce((most, t) => Math.max(most, t.bytes), 0);
  const tops = [cardPeak.bytes, tilesTop];
  drawFrame(curve, context, tops);
  drawCardArea(curve, context, cardPeak.bytes);
  const cardLabel = markPeak(curve, context, PANELS[0], cardPeak, cardPeak.bytes,
                             `card peak ${cardPeak.bytes} bytes at phase ${cardPeak.phase}`);
  // The chosen tiles: a line each, the highest peak marked.
  const colours = tiles.map((t, k) => TILE_COLOURS[k % TILE_COLOURS.length]);
  tiles.forEach((t, k) => {
    traceCurve(curve, context, t.curve, PANELS[1], tilesTop);
    context.strokeStyle = colours[k];
    context.lineWidth = 1.5;
    context.stroke();
  });
  const highest = tiles.reduce((best, t) => (best === null || t.bytes > best.bytes ? t : best), null);
  if (highest) {
    drawLabel(context, markPeak(curve, context, PANELS[1], highest, tilesTop,
                                `tile ${page.data.tiles[page.byLogical.get(highest.tile)].physical} peak ${highest.bytes} bytes at phase ${highest.phase}`));
  }
  writeCaption(curve, cardPeak, tiles, highest, colours);
  curve.background = { key, canvas, cardPeak, cardLabel, tiles: tiles.map(({ tile, bytes, phase }) => ({ tile, bytes, phase })),
                       tops, colours };
  return curve.background;
}

// Draws the cursor at the view's phase across both panels and returns the
// labels to draw with it: the cursor's, right of the cursor, or left of it
// where the card's peak label would be in the way, or else just beyond that
// label; and the peak's own unless the cursor's covers it. At the peak the
// cursor's label says it is the peak, in place of the peak's own label.
function drawCursor(curve, context, image) {
  const phase = curve.page.state.phase;
  const x = Math.round(xOf(curve, phase));
  context.fillStyle = CURSOR_COLOUR;
  context.fillRect(x - 1, PANELS[0].top - 4, 2, PANELS[1].top + PANELS[1].height - PANELS[0].top + 4);
  const atPeak = phase === image.cardPeak.phase;
  const text = `phase ${phase}: ${curve.page.usage.card[phase]} bytes on the card${atPeak ? ', its peak' : ''}`;
  const right = placeLabel(curve, context, text, x + 4, PANELS[0].top - 6, CURSOR_COLOUR);
  const peak = image.cardLabel;
  const at = (left) => ({ ...right, x: left });
  const fits = (label) => label.x >= LEFT && label.x + label.width <= curve.width - RIGHT && !overlap(label, peak);
  const cursorLabel = atPeak ? right
                      : [right, at(x - 4 - right.width), at(peak.x + peak.width + 8),
                         at(peak.x - 8 - right.width)].find(fits) ?? right;
  return !atPeak && !overlap(cursorLabel, peak) ? [cursorLabel, peak] : [cursorLabel];
}

// Draws the curve for the view: the image of the curves, then the cursor
// (none when all phases are shown) and the labels.
export function drawCurve(curve) {
  const width = Math.max(600, curve.canvas.parentElement.clientWidth - 4);
  if (width !== curve.width || !curve.canvas.width) {
    curve.width = width;
    sizeCanvas(curve.canvas, curve.width, HEIGHT);
  }
  const image = curveImage(curve);
  const context = curve.canvas.getContext('2d');
  context.drawImage(image.canvas, 0, 0, curve.width, HEIGHT);
  curve.labels = curve.page.state.all ? [image.cardLabel] : drawCursor(curve, context, image);
  for (const label of curve.labels) drawLabel(context, label);
}

// Goes to the phase under the pointer on a click or a drag on the curve,
// and gives the figures at the phase under it on hover.
function listen(curve) {
  const { page, canvas } = curve;
  let dragging = false;
  const phaseFromPointer = (event) => phaseAtX(curve, event.clientX - canvas.getBoundingClientRect().left);
  canvas.addEventListener('pointerdown', (event) => {
    dragging = true;
    canvas.setPointerCapture(event.pointerId);
    page.state.all = false;
    page.state.phase = phaseFromPointer(event);
    page.update();
  });
  canvas.addEventListener('pointermove', (event) => {
    const phase = phaseFromPointer(event);
    if (dragging) {
      if (phase !== page.state.phase) { page.state.phase = phase; page.update(); }
      return;
    }
    const lines = [`phase ${phase}`, `card: ${page.usage.card[phase]} bytes`];
    for (const t of curveImage(curve).tiles) {
      lines.push(`${tileName(page.data, page.byLogical.get(t.tile))}: ${page.usage.bytesAt(page.byLogical.get(t.tile), phase)} bytes`);
    }
    showTip(lines.join('\n'), event);
  });
  const endDrag = () => { dragging = false; };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('mouseleave', hideTip);
}

// Returns the curve as drawn, for scripts and tests: the card's peak and
// where it lies on the screen, the chosen tiles' peaks, the panels' tops and
// bottoms, where a phase lies (`xOf`), where the cursor lies (null when all
// phases are shown), the labels and the colours.
export function curveProbe(curve) {
  const image = curveImage(curve);
  const box = curve.canvas.getBoundingClientRect();
  const panels = PANELS.map((panel) => ({ top: box.top + panel.top, bottom: box.top + panel.top + panel.height }));
  const cardPeak = image.cardPeak;
  return {
    card: { ...cardPeak, point: { x: box.left + xOf(curve, cardPeak.phase), y: box.top + yOf(PANELS[0], cardPeak.bytes, image.tops[0]) } },
    tiles: image.tiles,
    panels,
    xOf: (p) => box.left + xOf(curve, p),
    cursorX: curve.page.state.all ? null : box.left + Math.round(xOf(curve, curve.page.state.phase)),
    labels: curve.labels.map((l) => ({ text: l.text, left: box.left + l.x, right: box.left + l.x + l.width, baseline: box.top + l.y })),
    colours: { peak: PEAK_COLOUR, cursor: CURSOR_COLOUR, cardFill: CARD_FILL, tiles: image.colours },
  };
}
