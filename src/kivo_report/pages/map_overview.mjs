// The overview: every tile of the card where it sits, 64 to a row, its cell
// coloured by the bytes it holds, the chosen tiles and those holding the
// marked tensor outlined; and the colour scale above it, which says what
// the colours stand for. A click on a cell shows or hides its tile in the
// detail view; hovering one gives its figures.

import { shareOfTile, tileName } from './map_columns.mjs';
import { hideTip, showTip, sizeCanvas } from './page_drawing.mjs';
import { useColour } from './map_colours.mjs';
import { chooseTile } from './map_state.mjs';

const CELL = 12;
const GRID_COLUMNS = 64;
const SCALE_WIDTH = 240;
const SCALE_HEIGHT = 12;

// Returns the overview of `page` with its elements, having drawn the colour
// scale's bar and set it to follow the pointer.
export function createOverview(page) {
  let rows = 1;
  for (const t of page.data.tiles) rows = Math.max(rows, Math.floor(t.physical / GRID_COLUMNS) + 1);
  const overview = {
    page, rows, canvas: document.getElementById('overview'),
    scaleTitle: document.getElementById('colour-scale-title'), scaleBar: document.getElementById('colour-scale-bar'),
    scaleLow: document.getElementById('colour-scale-low'), scaleHigh: document.getElementById('colour-scale-high'),
  };
  const context = sizeCanvas(overview.scaleBar, SCALE_WIDTH, SCALE_HEIGHT);
  for (let x = 0; x < SCALE_WIDTH; ++x) {
    context.fillStyle = useColour(x / (SCALE_WIDTH - 1));
    context.fillRect(x, 0, 1, SCALE_HEIGHT);
  }
  listen(overview);
  return overview;
}

// Returns what an overview cell's colour stands for: `figure(t)`, the
// figure of tile index t, the figures at the scale's pale and dark ends
// (`low`, `high`), and the scale's title and end labels.
export function colourScale(page) {
  const { state, usage, data } = page;
  const atPhase = state.colour !== 'peak' && !state.all;
  const figure = atPhase ? (t) => usage.bytesAt(t, state.phase) : (t) => usage.peak[t];
  const what = atPhase ? `bytes in use at phase ${state.phase}` : 'peak bytes over all phases';
  if (state.colour === 'memory') {
    return { figure, low: 0, high: data.memorySize, title: `${what}, as a share of tile memory`,
             lowLabel: '0 bytes', highLabel: `${data.memorySize} bytes, all of tile memory` };
  }
  let low = Infinity;
  let high = 0;
  for (let t = 0; t < data.tiles.length; ++t) {
    const bytes = figure(t);
    low = Math.min(low, bytes);
    high = Math.max(high, bytes);
  }
  // Every tile alike: they all take the dark end.
  if (!(high > low)) { low = 0; high = Math.max(high, 1); }
  return { figure, low, high, title: `${what}, from the emptiest to the fullest tile`,
           lowLabel: `${low} bytes`, highLabel: `${high} bytes` };
}

// Returns the indexes of the tiles that hold a region of the marked tensor.
function tensorTiles(page) {
  const set = new Set();
  const tensor = page.state.tensor;
  if (tensor === null) return set;
  const { first, tensorPlusOne } = page.columns;
  for (let t = 0; t < first.length - 1; ++t) {
    for (let i = first[t]; i < first[t + 1]; ++i) if (tensorPlusOne[i] === tensor + 1) { set.add(t); break; }
  }
  return set;
}

// Draws the overview and the colour scale's labels for the view.
export function drawOverview(overview) {
  const { page, canvas, rows } = overview;
  const context = sizeCanvas(canvas, GRID_COLUMNS * CELL, rows * CELL);
  context.fillStyle = '#eee';
  context.fillRect(0, 0, GRID_COLUMNS * CELL, rows * CELL);
  const marked = tensorTiles(page);
  const chosen = new Set(page.state.tiles.map((l) => page.byLogical.get(l)));
  const scale = colourScale(page);
  overview.scaleTitle.textContent = `Colour: ${scale.title}`;
  overview.scaleLow.textContent = scale.lowLabel;
  overview.scaleHigh.textContent = scale.highLabel;
  page.data.tiles.forEach((tile, t) => {
    const { physical } = tile;
    const x = (physical % GRID_COLUMNS) * CELL;
    const y = Math.floor(physical / GRID_COLUMNS) * CELL;
    context.fillStyle = useColour((scale.figure(t) - scale.low) / (scale.high - scale.low));
    context.fillRect(x + 1, y + 1, CELL - 2, CELL - 2);
    if (chosen.has(t) || marked.has(t)) {
      context.strokeStyle = marked.has(t) ? '#d62728' : '#ff00c8';
      context.lineWidth = 2;
      context.strokeRect(x + 1, y + 1, CELL - 2, CELL - 2);
    }
  });
}

// Returns the physical tile number under the pointer of `event` and the
// index of the tile there (-1 for none).
function cellUnder(overview, event) {
  const box = overview.canvas.getBoundingClientRect();
  const physical = Math.floor((event.clientY - box.top) / CELL) * GRID_COLUMNS + Math.floor((event.clientX - box.left) / CELL);
  return { physical, t: overview.page.data.tiles.findIndex((tile) => tile.physical === physical) };
}

// Shows or hides a tile in the detail view on a click on its cell, and
// gives a cell's figures on hover.
function listen(overview) {
  const { page, canvas } = overview;
  canvas.addEventListener('click', (event) => {
    const { t } = cellUnder(overview, event);
    if (t < 0) return;
    const { logical } = page.data.tiles[t];
    if (!chooseTile(page.state, logical)) page.state.tiles = page.state.tiles.filter((l) => l !== logical);
    page.update();
  });
  canvas.addEventListener('mousemove', (event) => {
    const { physical, t } = cellUnder(overview, event);
    if (t < 0) { hideTip(); return; }
    const phase = page.state.phase;
    const share = (bytes) => shareOfTile(bytes, page.data.memorySize);
    const used = page.usage.bytesAt(t, phase);
    showTip(`${tileName(page.data, t)}\n${used} bytes in use at phase ${phase} (${share(used)})\n` +
            `${page.usage.peak[t]} bytes at peak (${share(page.usage.peak[t])})`, event);
  });
  canvas.addEventListener('mouseleave', hideTip);
}

// Returns where the centre of logical tile `tile`'s cell lies on the
// screen, or null when the card has no such tile.
export function cellPoint(overview, tile) {
  const { page, canvas } = overview;
  if (!page.byLogical.has(tile)) return null;
  const { physical } = page.data.tiles[page.byLogical.get(tile)];
  const box = canvas.getBoundingClientRect();
  return { x: box.left + (physical % GRID_COLUMNS) * CELL + CELL / 2, y: box.top + Math.floor(physical / GRID_COLUMNS) * CELL + CELL / 2 };
}

// Returns where `fraction` of the way along the colour scale's bar lies on
// the screen.
export function scalePoint(overview, fraction) {
  const bar = overview.scaleBar;
  const box = bar.getBoundingClientRect();
  const x = Math.min(SCALE_WIDTH - 1, Math.max(0, fraction * (SCALE_WIDTH - 1))) + 0.5;
  return { x: box.left + bar.clientLeft + x, y: box.top + bar.clientTop + SCALE_HEIGHT / 2 };
}
