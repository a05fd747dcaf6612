// The detail view: one row per chosen tile over the address range on view,
// its regions live at the view's phase (or every region, faint, over all
// phases) in their category's colour over the runtime and reserved areas,
// the marked tensor's regions and the search's hits outlined. Hovering a
// region names it; a click marks its tensor on every tile; the wheel zooms,
// a drag pans and a double click shows the whole memory.

import { hideTip, showTip, sizeCanvas } from './page_drawing.mjs';
import { describeRegion, fixedAreas, hex, isLive, shareOfTile, tensorOf, tileName } from './map_columns.mjs';
import { FIXED_COLOUR, categoryColour } from './map_colours.mjs';
import { chooseTile, showWholeMemory } from './map_state.mjs';
import { searchMatches } from './map_search.mjs';

// The width of the tiles' names left of the rows, the height of the
// address axis above them, and the height of a row.
const LABEL = 190;
const AXIS = 24;
const ROW = 28;
// The gap right of the rows.
const RIGHT = 8;
const MARK_COLOUR = '#d62728';

// Returns the detail view of `page`: its canvas and its width in CSS
// pixels; set to follow the pointer.
export function createDetail(page) {
  const detail = { page, canvas: document.getElementById('detail'), width: 800, dragging: null };
  listenHover(detail);
  listenDrag(detail);
  listenZoom(detail);
  return detail;
}

// Returns the width of the rows in CSS pixels.
const rowWidth = (detail) => detail.width - LABEL - RIGHT;

// Returns the x of address `a` in the view.
function xOf(detail, a) {
  const state = detail.page.state;
  return LABEL + ((a - state.from) / (state.to - state.from)) * rowWidth(detail);
}

// Returns the address at x in the view.
function addressAt(detail, x) {
  const state = detail.page.state;
  return state.from + ((x - LABEL) / rowWidth(detail)) * (state.to - state.from);
}

// Returns the tooltip of the runtime or reserved area under client point
// (clientX, clientY): its name, addresses, size and share of the tile's
// memory; null for none.
function fixedAreaTip(detail, clientX, clientY) {
  const { page } = detail;
  const { state } = page;
  const box = detail.canvas.getBoundingClientRect();
  const x = clientX - box.left;
  const y = clientY - box.top;
  const row = Math.floor((y - AXIS) / ROW);
  if (x < LABEL || row < 0 || row >= state.tiles.length || (y - AXIS) % ROW > ROW - 4) return null;
  const t = page.byLogical.get(state.tiles[row]);
  const a = addressAt(detail, x);
  const area = fixedAreas(page.data, t).find(([start, end]) => start <= a && a < end);
  if (!area) return null;
  const [start, end, name] = area;
  return `${name} (runtime and reserved)\n${hex(start)}..${hex(end)} (${end - start} bytes, ` +
         `${shareOfTile(end - start, page.data.memorySize)}) on ${tileName(page.data, t)}`;
}

// Returns the step between the address axis's ticks: the smallest power
// of two that gives at most ten steps over the range on view.
function tickStep(state) {
  const span = state.to - state.from;
  let step = 1;
  while (span / step > 10) step *= 2;
  return step;
}

// Returns the x range [x0, x1) of addresses [start, end) in the view, cut
// to the rows: every region keeps at least a pixel, however far out the
// view is.
function spanX(detail, start, end) {
  const x0 = Math.max(LABEL, xOf(detail, start));
  const x1 = Math.min(detail.width - RIGHT, xOf(detail, end));
  return [x0, Math.max(x1, x0 + 1)];
}

// Fills addresses [start, end) of the row whose top is at y, when in view.
function fillSpan(detail, context, start, end, y) {
  const state = detail.page.state;
  if (end <= state.from || start >= state.to) return;
  const [x0, x1] = spanX(detail, start, end);
  context.fillRect(x0, y, x1 - x0, ROW - 4);
}

// Draws the detail view: the address axis, then a row per chosen tile.
export function drawDetail(detail) {
  const state = detail.page.state;
  detail.width = Math.max(600, detail.canvas.parentElement.clientWidth - 4);
  const height = AXIS + state.tiles.length * ROW + 4;
  const context = sizeCanvas(detail.canvas, detail.width, height);
  context.clearRect(0, 0, detail.width, height);
  context.font = '11px sans-serif';
  context.fillStyle = '#333';
  context.textBaseline = 'middle';
  // Ticks far enough apart for their labels.
  let step = tickStep(state);
  const labelWidth = context.measureText(hex(state.to)).width + 10;
  while ((step / (state.to - state.from)) * rowWidth(detail) < labelWidth && step < state.to - state.from) step *= 2;
  for (let a = Math.ceil(state.from / step) * step; a <= state.to; a += step) {
    const x = xOf(detail, a);
    context.fillRect(x, AXIS - 6, 1, 6);
    if (x + 2 + context.measureText(hex(a)).width <= detail.width) context.fillText(hex(a), x + 2, AXIS / 2 - 2);
  }
  const matches = searchMatches(detail.page.search);
  state.tiles.forEach((logical, row) => drawRow(detail, context, logical, row, matches));
}

// Draws row `row` of the detail view, logical tile `logical`'s: the tile's
// names and bytes, the fixed areas, the regions on view, and outlines round
// the marked ones (the tensor's and `matches`, the search's hits).
function drawRow(detail, context, logical, row, matches) {
  const { page } = detail;
  const { state, columns } = page;
  const { first, address, size, category, tensorPlusOne } = columns;
  const t = page.byLogical.get(logical);
  const y = AXIS + row * ROW;
  context.fillStyle = row % 2 ? '#fafafa' : '#f2f2f2';
  context.fillRect(LABEL, y, rowWidth(detail), ROW - 4);
  context.fillStyle = '#333';
  const bytes = state.all ? page.usage.peak[t] : page.usage.bytesAt(t, state.phase);
  context.fillText(tileName(page.data, t), 4, y + 7);
  context.fillText(`${bytes} bytes ${state.all ? 'at peak' : 'in use'}`, 4, y + 19);
  context.fillStyle = FIXED_COLOUR;
  for (const [start, end] of fixedAreas(page.data, t)) fillSpan(detail, context, start, end, y);
  context.globalAlpha = state.all ? 0.35 : 1;
  for (let i = first[t]; i < first[t + 1]; ++i) {
    if (!state.all && !isLive(columns, i, state.phase)) continue;
    if (address[i] + size[i] <= state.from || address[i] >= state.to) continue;
    context.fillStyle = categoryColour(page.data.categories, category[i]);
    fillSpan(detail, context, address[i], address[i] + size[i], y);
  }
  context.globalAlpha = 1;
  for (let i = first[t]; i < first[t + 1]; ++i) {
    const marked = (state.tensor !== null && tensorPlusOne[i] === state.tensor + 1) || matches.has(i);
    if (!marked || (!state.all && !isLive(columns, i, state.phase))) continue;
    const [x0, x1] = spanX(detail, address[i], address[i] + size[i]);
    context.strokeStyle = MARK_COLOUR;
    context.lineWidth = 2;
    context.strokeRect(x0, y + 1, x1 - x0, ROW - 6);
  }
}

// Returns the region on view under client point (clientX, clientY): the
// smallest there, within a pixel so that a region narrower than a pixel is
// still found; null for none.
function regionAt(detail, clientX, clientY) {
  const { page } = detail;
  const { state, columns } = page;
  const box = detail.canvas.getBoundingClientRect();
  const x = clientX - box.left;
  const y = clientY - box.top;
  const row = Math.floor((y - AXIS) / ROW);
  if (x < LABEL || row < 0 || row >= state.tiles.length || (y - AXIS) % ROW > ROW - 4) return null;
  const t = page.byLogical.get(state.tiles[row]);
  const a = addressAt(detail, x);
  const slack = (state.to - state.from) / rowWidth(detail);
  const { first, address, size } = columns;
  let best = null;
  for (let i = first[t]; i < first[t + 1]; ++i) {
    if (!state.all && !isLive(columns, i, state.phase)) continue;
    if (address[i] - slack <= a && a < address[i] + size[i] + slack && (best === null || size[i] < size[best])) best = i;
  }
  return best;
}

// Returns the tooltip of region `i`: its name, its tensor and category
// where the name does not say them already, its addresses, tile and
// lifetime.
function regionTip(page, i) {
  const r = describeRegion(page.data, page.columns, i);
  const also = [];
  if (r.tensor !== null && !new RegExp(`(^|\\D)${r.tensor}(\\D|$)`).test(r.name)) also.push(`tensor ${r.tensor}`);
  if (r.tensor === null) also.push('no tensor');
  if (!r.name.includes(r.category)) also.push(r.category);
  return `${r.name}${also.length ? `\n${also.join(' · ')}` : ''}\n` +
         `${hex(r.address)}..${hex(r.address + r.size)} (${r.size} bytes, ${shareOfTile(r.size, page.data.memorySize)}) ` +
         `on ${tileName(page.data, page.byLogical.get(r.tile))}\n` +
         `phases ${r.liveFrom}..${r.liveUntil}`;
}

// Names the region under the pointer in the tooltip.
function listenHover(detail) {
  const { page, canvas } = detail;
  canvas.addEventListener('mousemove', (event) => {
    if (detail.dragging) return;
    const i = regionAt(detail, event.clientX, event.clientY);
    const tip = i === null ? fixedAreaTip(detail, event.clientX, event.clientY) : regionTip(page, i);
    if (tip === null) { hideTip(); return; }
    showTip(tip, event);
  });
  canvas.addEventListener('mouseleave', hideTip);
}

// Pans the view as the pointer is dragged more than a few pixels; a press
// and release without a drag marks the tensor of the region under it on
// every tile, or stops marking it.
function listenDrag(detail) {
  const { page, canvas } = detail;
  canvas.addEventListener('mousedown', (event) => {
    detail.dragging = { x: event.clientX, from: page.state.from, to: page.state.to, moved: false };
  });
  window.addEventListener('mousemove', (event) => {
    const { dragging } = detail;
    const state = page.state;
    if (!dragging) return;
    const dx = event.clientX - dragging.x;
    if (Math.abs(dx) > 3) dragging.moved = true;
    if (!dragging.moved) return;
    const width = dragging.to - dragging.from;
    let from = dragging.from - dx * (width / rowWidth(detail));
    from = Math.max(page.memoryBase, Math.min(page.memoryEnd - width, from));
    state.from = Math.round(from);
    state.to = Math.round(from + width);
    page.update();
  });
  window.addEventListener('mouseup', (event) => {
    if (detail.dragging && !detail.dragging.moved) {
      const i = regionAt(detail, event.clientX, event.clientY);
      if (i !== null) {
        const tensor = tensorOf(page.columns, i);
        page.state.tensor = page.state.tensor === tensor ? null : tensor;
        page.update();
      }
    }
    detail.dragging = null;
  });
}

// Zooms the view in or out round the address under the pointer on the
// wheel, and shows the whole memory on a double click.
function listenZoom(detail) {
  const { page, canvas } = detail;
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const state = page.state;
    const box = canvas.getBoundingClientRect();
    const centre = Math.max(state.from, Math.min(state.to, addressAt(detail, event.clientX - box.left)));
    const factor = event.deltaY > 0 ? 1.25 : 0.8;
    const width = Math.max(16, Math.min(page.memoryEnd - page.memoryBase, (state.to - state.from) * factor));
    let from = centre - (centre - state.from) * (width / (state.to - state.from));
    from = Math.max(page.memoryBase, Math.min(page.memoryEnd - width, from));
    state.from = Math.round(from);
    state.to = Math.round(from + width);
    page.update();
  }, { passive: false });
  canvas.addEventListener('dblclick', () => { showWholeMemory(page); page.update(); });
}

// Returns where address `at` of logical tile `tile` lies on the screen, the
// middle of its row, having added the tile to the chosen ones when it was
// not; null when the card has no such tile or the address is out of view.
export function locate(detail, tile, at) {
  const { page } = detail;
  const state = page.state;
  if (!page.byLogical.has(tile)) return null;
  if (chooseTile(state, tile)) page.update();
  if (at < state.from || at >= state.to) return null;
  const row = state.tiles.indexOf(tile);
  const box = detail.canvas.getBoundingClientRect();
  return { x: box.left + xOf(detail, at), y: box.top + AXIS + row * ROW + (ROW - 4) / 2 };
}
