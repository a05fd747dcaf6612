// The timeline page's glance: every tile (rows, in the report's order)
// against every phase (columns), one pixel cell standing for a block of
// tiles and phases and coloured by the highest ratio in it to the phase's
// median, each phase's slowest tile marked, and the cells that hold samples
// the search marks. A click shows that tile at that phase on the tracks.

import { colourKey, hideTip, showTip, sizeCanvas } from './page_drawing.mjs';
import { CycleScale, EMPTY, KIND_COLOURS, MARK_COLOUR, WAIT_GAP, WAIT_THREAD, rgb } from './timeline_model.mjs';
import { MIN_SPAN, MOST_TRACKS, setSpan } from './timeline_state.mjs';

// Room for the row labels on the left, and under the cells for the mark of
// the phase on view and the phase labels.
const LABEL = 64;
const BELOW = 26;
// The most pixel rows of the glance.
const MOST_GLANCE_ROWS = 480;

// Returns a change of a ratio as a signed percentage.
const percent = (ratio) => `${ratio >= 1 ? '+' : ''}${Math.round((ratio - 1) * 1000) / 10}%`;

// Fills the colour key of the glance: the scale of `mode` ("ratio" to the
// phase's median, or "cycles" on one scale) said in words.
function drawScaleKey(scale, mode) {
  const box = document.getElementById('scale');
  box.replaceChildren();
  const bar = document.createElement('canvas');
  box.append(mode === 'cycles' ? 'cycles in the phase, one scale for all phases' : 'cycles against the phase\'s median tile');
  box.append(bar);
  const context = sizeCanvas(bar, 180, 14);
  for (let x = 0; x < 180; ++x) {
    context.fillStyle = rgb(scale.colour(scale.ratioAt(x / 179)));
    context.fillRect(x, 0, 1, 14);
  }
  const ends = document.createElement('div');
  ends.className = 'ends';
  const words = mode === 'cycles' ? [`${Math.round(scale.bottom)}`, '', `${Math.round(scale.top)}`]
    : [`${percent(scale.bottom)} or less`, 'median', `${percent(scale.top)} or more`];
  for (const text of words) {
    const span = document.createElement('span');
    span.textContent = text;
    ends.append(span);
  }
  box.append(ends);
  const rows = [['no samples', rgb(EMPTY)], ['slowest tile of the phase', '#000'], ['search or step matches', MARK_COLOUR]];
  for (const [text, colour] of rows) box.append(colourKey(colour, text));
}

// Fills the key of the kinds of step above the tracks.
function drawKindKey(model) {
  const kindsBox = document.getElementById('kinds');
  model.kinds.forEach((name, k) => kindsBox.append(colourKey(KIND_COLOURS[k], name)));
  kindsBox.append(colourKey(`linear-gradient(${WAIT_GAP} 42%, ${WAIT_THREAD} 42% 58%, ${WAIT_GAP} 58%)`,
                            'waiting at a rendezvous for the last tile'));
  kindsBox.append(colourKey(MARK_COLOUR, 'marked by the search or the step table'));
}

// The glance of `page`: its layout in pixel cells, and its drawing.
export class Glance {
  constructor(page) {
    this.page = page;
    this.canvas = document.getElementById('glance');
    this.grid = { width: 1, height: 1, cellW: 1, cellH: 1, columns: 1, rows: 1 };
    // Per pixel cell: its first phase column and tile row.
    this.columnStart = new Int32Array(2);
    this.rowStart = new Int32Array(2);
    // The pixel cell of each phase column and tile row.
    this.xOfColumn = new Int32Array(1);
    this.yOfRow = new Int32Array(1);
    // Per pixel cell: its colour as the four bytes of an image's pixel, and
    // whether a phase's slowest tile lies in it.
    this.cellColour = new Uint32Array(1);
    this.cellSlow = new Uint8Array(1);
    // The cells drawn at one pixel each, redrawn when the layout or the marks change.
    this.cells = document.createElement('canvas');
    this.cellsImage = null;
    this.stale = true;
    // The rows and phases in view, and the marks' row length and count of
    // cells (one more row and column for those out of view).
    this.range = [0, 1, 0, 1];
    this.stride = 2;
    this.cellCount = 4;
    this.cycleScale = null;
    this.keyMode = null;
    // The phases named under the cells, and where: [{phase, x}].
    this.phaseLabels = [];
    drawKindKey(page.model);
    this.listen();
  }

  // Returns the colour scale of the view's mode, and whether it colours
  // cycles rather than ratios.
  scale() {
    if (this.page.state.colour !== 'cycles') return { scale: this.page.scale, cycles: false };
    if (!this.cycleScale) this.cycleScale = new CycleScale(this.page.model);
    return { scale: this.cycleScale, cycles: true };
  }

  // Returns the tile rows and phase columns in view, [r0, r1, c0, c1): the
  // whole card unless the view zooms in.
  viewRange() {
    const { tileCount, phaseCount } = this.page.model;
    const view = this.page.state.glance;
    if (!view) return [0, tileCount, 0, phaseCount];
    const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
    const r0 = clamp(view[0], 0, Math.max(0, tileCount - 1));
    const c0 = clamp(view[2], 0, Math.max(0, phaseCount - 1));
    return [r0, clamp(view[1], r0 + 1, tileCount), c0, clamp(view[3], c0 + 1, phaseCount)];
  }

  // Returns the size of the cells of the whole card, in pixels, for the
  // window's width: the glance keeps it whatever rows and phases it zooms
  // to, so that nothing below it moves.
  wholeSize() {
    const { tileCount, phaseCount } = this.page.model;
    const available = Math.max(200, this.page.viewWidth() - 280 - LABEL);
    const cellW = phaseCount <= available ? Math.max(1, Math.min(16, Math.floor(available / Math.max(1, phaseCount)))) : 1;
    const cellH = tileCount <= MOST_GLANCE_ROWS ? Math.max(1, Math.min(12, Math.floor(MOST_GLANCE_ROWS / Math.max(1, tileCount)))) : 1;
    return { width: Math.max(1, Math.min(phaseCount, available)) * cellW, height: Math.max(1, Math.min(tileCount, MOST_GLANCE_ROWS)) * cellH };
  }

  // Lays the cells out for the window's width and the rows and phases in
  // view, and colours them. A pixel cell stands for a block of tiles and
  // phases; those out of view fall in one more row and column, never drawn,
  // so that the marks still count them. The cells fill the whole card's
  // size: zoomed in, each is larger.
  layout() {
    const { tileCount, phaseCount } = this.page.model;
    const [r0, r1, c0, c1] = this.viewRange();
    const [rowSpan, columnSpan] = [r1 - r0, c1 - c0];
    const { width, height } = this.wholeSize();
    const columns = Math.max(1, Math.min(columnSpan, width));
    const rows = Math.max(1, Math.min(rowSpan, height));
    const grid = { columns, rows, width, height, cellW: width / columns, cellH: height / rows };
    this.grid = grid;
    this.range = [r0, r1, c0, c1];
    this.stride = columns + 1;
    this.cellCount = this.stride * (rows + 1);
    this.columnStart = new Int32Array(columns + 1);
    for (let x = 0; x <= columns; ++x) this.columnStart[x] = c0 + Math.floor((x * columnSpan) / columns);
    this.rowStart = new Int32Array(rows + 1);
    for (let y = 0; y <= rows; ++y) this.rowStart[y] = r0 + Math.floor((y * rowSpan) / rows);
    this.xOfColumn = new Int32Array(phaseCount).fill(columns);
    for (let x = 0; x < columns; ++x) this.xOfColumn.fill(x, this.columnStart[x], this.columnStart[x + 1]);
    this.yOfRow = new Int32Array(tileCount).fill(rows);
    for (let y = 0; y < rows; ++y) this.yOfRow.fill(y, this.rowStart[y], this.rowStart[y + 1]);
    this.colourCells(this.worstRatios());
    this.stale = true;
    if (this.keyMode !== this.page.state.colour) {
      this.keyMode = this.page.state.colour;
      drawScaleKey(this.scale().scale, this.keyMode);
    }
  }

  // Zooms the rows and phases in view by `factor` (below 1 to zoom in)
  // about pixel cell (x, y); back to the whole card when it holds it all.
  zoomAbout(x, y, factor) {
    const { tileCount, phaseCount } = this.page.model;
    const [r0, r1, c0, c1] = this.range;
    const row = this.rowStart[y];
    const column = this.columnStart[x];
    const rows = Math.max(1, Math.min(tileCount, Math.round((r1 - r0) * factor)));
    const columns = Math.max(1, Math.min(phaseCount, Math.round((c1 - c0) * factor)));
    const from = (at, start, span, count, total) =>
      Math.max(0, Math.min(total - count, Math.round(at - ((at - start) * count) / span)));
    const nr0 = from(row, r0, r1 - r0, rows, tileCount);
    const nc0 = from(column, c0, c1 - c0, columns, phaseCount);
    const whole = rows === tileCount && columns === phaseCount;
    this.page.state.glance = whole ? null : [nr0, nr0 + rows, nc0, nc0 + columns];
  }

  // Lays the cells out again if the view's colour mode changed.
  followMode() {
    if (this.keyMode !== this.page.state.colour) this.layout();
  }

  // Returns the highest ratio to its phase's median (or the most cycles, in
  // the cycles mode) in each pixel cell, and marks the cells that hold a
  // phase's slowest tile.
  worstRatios() {
    const { phaseCount, phaseCycles, median, slowestRow } = this.page.model;
    const { columns, rows } = this.grid;
    const { columnStart, rowStart } = this;
    const worst = new Float32Array(columns * rows);
    this.cellSlow = new Uint8Array(columns * rows);
    // Ratios to each phase's median, or the cycles themselves.
    const cycles = this.scale().cycles;
    const inverse = new Float64Array(phaseCount);
    for (let c = 0; c < phaseCount; ++c) inverse[c] = cycles ? 1 : median[c] > 0 ? 1 / median[c] : 0;
    for (let y = 0; y < rows; ++y) {
      for (let r = rowStart[y]; r < rowStart[y + 1]; ++r) {
        const base = r * phaseCount;
        for (let x = 0; x < columns; ++x) {
          let most = worst[y * columns + x];
          for (let c = columnStart[x]; c < columnStart[x + 1]; ++c) {
            const ratio = phaseCycles[base + c] * inverse[c];
            if (ratio > most) most = ratio;
            if (slowestRow[c] === r) this.cellSlow[y * columns + x] = 1;
          }
          worst[y * columns + x] = most;
        }
      }
    }
    return worst;
  }

  // Colours each pixel cell by its highest ratio.
  colourCells(worst) {
    const { scale } = this.scale();
    this.cellColour = new Uint32Array(worst.length);
    const bytes = new Uint8Array(this.cellColour.buffer);
    for (let i = 0; i < worst.length; ++i) {
      bytes.set(worst[i] > 0 ? scale.tableColour(worst[i]) : EMPTY, 4 * i);
      bytes[4 * i + 3] = 255;
    }
  }

  // Returns the tile row, phase column and ratio of the cell with the
  // highest ratio in pixel cell (x, y).
  worstIn(x, y) {
    const { phaseCount, phaseCycles, median } = this.page.model;
    let best = { row: this.rowStart[y], column: this.columnStart[x], ratio: 0 };
    for (let r = this.rowStart[y]; r < this.rowStart[y + 1]; ++r) {
      for (let c = this.columnStart[x]; c < this.columnStart[x + 1]; ++c) {
        const m = median[c];
        const ratio = m > 0 ? phaseCycles[r * phaseCount + c] / m : 0;
        if (ratio > best.ratio) best = { row: r, column: c, ratio };
      }
    }
    return best;
  }

  // Draws the pixel cells, marked ones in the mark's colour, into the
  // one-pixel-a-cell canvas.
  drawCells() {
    const { columns, rows } = this.grid;
    const cells = this.cells;
    if (cells.width !== columns || cells.height !== rows) {
      cells.width = columns;
      cells.height = rows;
    }
    const context = cells.getContext('2d');
    // One image, kept while the layout stays.
    if (!this.cellsImage || this.cellsImage.width !== columns || this.cellsImage.height !== rows) {
      this.cellsImage = context.createImageData(columns, rows);
    }
    const words = new Uint32Array(this.cellsImage.data.buffer);
    words.set(this.cellColour);
    const marked = this.page.marks.cells;
    if (marked) {
      const mark = new Uint32Array(new Uint8Array([142, 63, 214, 255]).buffer)[0];
      for (let y = 0; y < rows; ++y) {
        for (let x = 0; x < columns; ++x) if (marked[y * this.stride + x]) words[y * columns + x] = mark;
      }
    }
    context.putImageData(this.cellsImage, 0, 0);
    this.stale = false;
  }

  // Draws the glance: the cells, the slowest tiles, the row labels, the
  // chosen tiles and the phase on view.
  draw() {
    this.followMode();
    if (this.stale) this.drawCells();
    const { grid } = this;
    const { model, state } = this.page;
    const context = sizeCanvas(this.canvas, LABEL + grid.width, grid.height + BELOW);
    context.font = '11px system-ui, sans-serif';
    context.textBaseline = 'middle';
    context.imageSmoothingEnabled = false;
    context.drawImage(this.cells, LABEL, 0, grid.width, grid.height);
    // Each phase's slowest tile: a dot when the cells are large, a pixel when not.
    context.fillStyle = '#000';
    const w = Math.max(1, Math.floor(grid.cellW / 2));
    const h = Math.max(1, Math.floor(grid.cellH / 2));
    for (let y = 0; y < grid.rows; ++y) {
      for (let x = 0; x < grid.columns; ++x) {
        if (!this.cellSlow[y * grid.columns + x]) continue;
        context.fillRect(LABEL + x * grid.cellW + (grid.cellW - w) / 2, y * grid.cellH + (grid.cellH - h) / 2, w, h);
      }
    }
    // Row labels every so often, the chosen tiles and phase marked.
    context.fillStyle = '#555';
    const labelEvery = Math.max(1, Math.ceil(14 / grid.cellH));
    for (let y = 0; y < grid.rows; y += labelEvery) {
      context.fillText(`tile ${model.physical[this.rowStart[y]]}`, 2, y * grid.cellH + Math.min(grid.cellH, 12) / 2);
    }
    this.drawPhaseLabels(context);
    context.fillStyle = '#1565c0';
    for (const t of state.tiles) {
      const y = this.yOfRow[model.rowOf.get(t)];
      if (y < grid.rows) context.fillRect(LABEL - 6, y * grid.cellH, 5, Math.max(2, grid.cellH));
    }
    const column = model.columnOfPhase.get(state.phase);
    if (column !== undefined && this.xOfColumn[column] < grid.columns) {
      const x = this.xOfColumn[column];
      context.fillRect(LABEL + x * grid.cellW, grid.height + 2, Math.max(2, grid.cellW), 6);
      context.strokeStyle = '#1565c0';
      context.strokeRect(LABEL + x * grid.cellW - 0.5, -0.5, Math.max(2, grid.cellW) + 1, grid.height + 1);
    }
  }

  // Names the phases under the cells, as many as stay apart: each label at
  // the left edge of its phase's first pixel column.
  drawPhaseLabels(context) {
    const { grid } = this;
    const { phases } = this.page.model;
    context.fillStyle = '#555';
    this.phaseLabels = [];
    let free = 0;
    for (let x = 0; x < grid.columns; ++x) {
      const left = LABEL + x * grid.cellW;
      const text = this.phaseLabels.length === 0 ? `phase ${phases[this.columnStart[x]]}` : String(phases[this.columnStart[x]]);
      const width = context.measureText(text).width;
      if (left < free || left + width > LABEL + grid.width) continue;
      context.fillRect(Math.floor(left), grid.height + 9, 1, 4);
      context.fillText(text, left, grid.height + 19);
      this.phaseLabels.push({ phase: phases[this.columnStart[x]], x: left });
      free = left + width + 8;
    }
  }

  // Returns the cell under the pointer of `event` as worstIn gives it, with
  // its pixel cell (x, y), or null.
  cellAt(event) {
    const box = this.canvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left - LABEL) / this.grid.cellW);
    const y = Math.floor((event.clientY - box.top) / this.grid.cellH);
    if (x < 0 || y < 0 || x >= this.grid.columns || y >= this.grid.rows) return null;
    return { ...this.worstIn(x, y), x, y };
  }

  // Returns the tooltip of tile row `row` at phase column `column`, the
  // worst of pixel cell (x, y): where a pixel holds several tiles or phases,
  // it says which.
  describeCell(row, column, x, y) {
    const { phaseCount, phaseCycles, median, slowestRow, phases, tileName, physical } = this.page.model;
    const cycles = phaseCycles[row * phaseCount + column];
    const m = median[column];
    const slow = slowestRow[column];
    const [r0, r1] = [this.rowStart[y], this.rowStart[y + 1]];
    const [c0, c1] = [this.columnStart[x], this.columnStart[x + 1]];
    const shared = (r1 - r0 > 1 ? `tiles ${physical[r0]} to ${physical[r1 - 1]} (${r1 - r0} rows)` : '') +
                   (r1 - r0 > 1 && c1 - c0 > 1 ? ', ' : '') +
                   (c1 - c0 > 1 ? `phases ${phases[c0]} to ${phases[c1 - 1]}` : '');
    return (shared ? `this pixel: ${shared}; the worst of them:\n` : '') +
           `${tileName(row)}, phase ${phases[column]}\n${cycles} cycles` +
           (m > 0 ? ` (${percent(cycles / m)} against the median ${m})` : '') +
           (slow >= 0 ? `\nslowest: ${tileName(slow)}, ${phaseCycles[slow * phaseCount + column]} cycles` : '') +
           '\nclick to show this tile at this phase';
  }

  listen() {
    this.canvas.addEventListener('mousemove', (event) => {
      const cell = this.cellAt(event);
      if (cell) showTip(this.describeCell(cell.row, cell.column, cell.x, cell.y), event); else hideTip();
    });
    this.canvas.addEventListener('mouseleave', hideTip);
    // The wheel zooms the rows and phases in view about the pointer, 1.5
    // times a notch; a double click shows the whole card again.
    this.canvas.addEventListener('wheel', (event) => {
      const cell = this.cellAt(event);
      if (!cell) return;
      event.preventDefault();
      const notches = event.deltaMode === 1 ? event.deltaY / 3 : event.deltaY / 100;
      this.zoomAbout(cell.x, cell.y, 1.5 ** Math.max(-4, Math.min(4, notches)));
      this.layout();
      this.page.update({ marks: true, goesOn: true });
    }, { passive: false });
    this.canvas.addEventListener('dblclick', () => {
      this.page.state.glance = null;
      this.layout();
      this.page.update({ marks: true });
    });
    this.canvas.addEventListener('click', (event) => {
      const cell = this.cellAt(event);
      if (cell) this.openCell(cell.row, cell.column);
    });
  }

  // Shows tile row `row` at phase column `column`: the tile first among the
  // chosen ones, the view over the tile's own samples of the phase (over the
  // phase on the card until the samples are decoded).
  openCell(row, column) {
    const { model, state, samples } = this.page;
    const phase = model.phases[column];
    const tile = model.physical[row];
    state.phase = phase;
    state.tiles = [tile, ...state.tiles.filter((t) => t !== tile)].slice(0, MOST_TRACKS);
    const own = samples ? samples.phaseSpan(row, phase) : null;
    const [from, to] = own ?? [model.phaseBegin[column], model.phaseEnd[column]];
    const margin = Math.max(MIN_SPAN, (to - from) * 0.1);
    setSpan(state, model.runEnd, from - margin, to + margin);
    this.page.update();
  }
}
