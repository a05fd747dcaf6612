// The compare page's glance: every tile (rows, the base run's order)
// against every phase (columns), each cell coloured by how the tile's cycles
// in the phase changed from the base run to the new one, slower red and
// faster blue. Where a pixel stands for several tiles or phases it shows the
// largest change among them. A click shows that tile at that phase below.

import { colourKey, hideTip, showTip, sizeCanvas } from './page_drawing.mjs';
import { cellCycles, changeInWords, changeRatio, changeTop } from './compare_model.mjs';
import { EMPTY, RatioScale, rgb } from './timeline_model.mjs';

// Room for the row labels on the left, and the most pixel rows.
const LABEL = 64;
const MOST_ROWS = 480;
// The colour of a cell with samples in one run only.
const ONE_RUN = [120, 190, 120];

// How far a change lies from none, either way.
const strength = (ratio) => (ratio === null ? -1 : ratio === 0 || ratio === Infinity ? Infinity : Math.abs(Math.log(ratio)));

// The glance of `page`.
export class CompareGlance {
  constructor(page) {
    this.page = page;
    this.canvas = document.getElementById('glance');
    this.scale = new RatioScale(changeTop(page.model));
    this.layout();
    this.drawKey();
    this.canvas.addEventListener('mousemove', (event) => this.hover(event));
    this.canvas.addEventListener('mouseleave', hideTip);
    this.canvas.addEventListener('click', (event) => {
      const cell = this.cellAt(event);
      if (cell) page.choose(cell.r, cell.c);
    });
  }

  // Works out how many tiles and phases a pixel cell stands for, and the
  // cell of the largest change in each.
  layout() {
    const { model } = this.page;
    const rows = model.tiles.length;
    const columns = model.phases.length;
    // The colour key takes about 240 pixels beside the glance.
    const width = Math.max(200, this.page.viewWidth() - LABEL - 260);
    this.tilesPerCell = Math.max(1, Math.ceil(rows / MOST_ROWS));
    this.phasesPerCell = Math.max(1, Math.ceil(columns / width));
    this.cellRows = Math.ceil(rows / this.tilesPerCell);
    this.cellColumns = Math.ceil(columns / this.phasesPerCell);
    this.cellH = Math.max(1, Math.min(8, Math.floor(MOST_ROWS / Math.max(1, this.cellRows))));
    this.cellW = Math.max(1, Math.min(16, Math.floor(width / Math.max(1, this.cellColumns))));
    // Per pixel cell: the tile row and phase column of its largest change.
    this.shown = new Int32Array(this.cellRows * this.cellColumns * 2).fill(-1);
    const best = new Float64Array(this.cellRows * this.cellColumns).fill(-2);
    for (let r = 0; r < rows; ++r) {
      const y = Math.floor(r / this.tilesPerCell);
      for (let c = 0; c < columns; ++c) {
        const cell = y * this.cellColumns + Math.floor(c / this.phasesPerCell);
        const s = strength(changeRatio(cellCycles(model, 0, r, c), cellCycles(model, 1, r, c)));
        if (s > best[cell]) {
          best[cell] = s;
          this.shown[2 * cell] = r;
          this.shown[2 * cell + 1] = c;
        }
      }
    }
  }

  // Paints every pixel cell once into an image of its own, which each
  // drawing of the glance copies: a drawing then costs one copy, not a
  // rectangle per cell.
  paint() {
    const { cellRows, cellColumns, cellW, cellH } = this;
    const width = cellColumns * cellW;
    const height = cellRows * cellH;
    const image = new ImageData(Math.max(1, width), Math.max(1, height));
    const pixels = image.data;
    for (let y = 0; y < cellRows; ++y) {
      for (let x = 0; x < cellColumns; ++x) {
        const cell = y * cellColumns + x;
        const r = this.shown[2 * cell];
        const colour = r < 0 ? EMPTY : this.colourOf(r, this.shown[2 * cell + 1]);
        for (let dy = 0; dy < cellH; ++dy) {
          let at = 4 * ((y * cellH + dy) * width + x * cellW);
          for (let dx = 0; dx < cellW; ++dx, at += 4) {
            pixels[at] = colour[0];
            pixels[at + 1] = colour[1];
            pixels[at + 2] = colour[2];
            pixels[at + 3] = 255;
          }
        }
      }
    }
    this.image = document.createElement('canvas');
    this.image.width = image.width;
    this.image.height = image.height;
    this.image.getContext('2d').putImageData(image, 0, 0);
  }

  // Returns the colour of tile row `r` in phase column `c` as [r, g, b].
  colourOf(r, c) {
    const ratio = changeRatio(cellCycles(this.page.model, 0, r, c), cellCycles(this.page.model, 1, r, c));
    if (ratio === null) return EMPTY;
    if (ratio === 0 || ratio === Infinity) return ONE_RUN;
    return this.scale.colour(ratio);
  }

  // Draws the glance, the chosen cell outlined.
  draw() {
    const { cellRows, cellColumns, cellW, cellH } = this;
    const width = LABEL + cellColumns * cellW + 2;
    const height = cellRows * cellH + 2;
    const context = sizeCanvas(this.canvas, width, height);
    if (!this.image) this.paint();
    context.imageSmoothingEnabled = false;
    context.drawImage(this.image, LABEL, 0);
    context.font = '11px system-ui, sans-serif';
    context.fillStyle = '#555';
    context.textBaseline = 'top';
    context.fillText(`${this.page.model.tiles.length} tiles`, 2, 2);
    context.fillText(`${this.page.model.phases.length} phases`, 2, 16);
    const { tile, column } = this.page.state;
    const r = this.page.model.rowOf.get(tile);
    if (r !== undefined && column >= 0) {
      context.strokeStyle = '#000';
      context.lineWidth = 1.5;
      context.strokeRect(LABEL + Math.floor(column / this.phasesPerCell) * cellW - 1,
                         Math.floor(r / this.tilesPerCell) * cellH - 1, cellW + 2, cellH + 2);
    }
  }

  // Fills the key of the colours.
  drawKey() {
    const box = document.getElementById('scale');
    box.replaceChildren('cycles of the new run against the base run');
    const bar = document.createElement('canvas');
    box.append(bar);
    const context = sizeCanvas(bar, 180, 14);
    for (let x = 0; x < 180; ++x) {
      context.fillStyle = rgb(this.scale.colour(this.scale.ratioAt(x / 179)));
      context.fillRect(x, 0, 1, 14);
    }
    const ends = document.createElement('div');
    ends.className = 'ends';
    for (const text of [`x${this.scale.bottom.toFixed(3)} faster`, 'same', `x${this.scale.top} slower`]) {
      const span = document.createElement('span');
      span.textContent = text;
      ends.append(span);
    }
    box.append(ends, colourKey(rgb(EMPTY), 'no samples'), colourKey(rgb(ONE_RUN), 'samples in one run only'));
  }

  // Returns the cell under the pointer of `event` as the tile row and phase
  // column of its largest change, with the tiles and phases it stands for.
  cellAt(event) {
    const box = this.canvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left - LABEL) / this.cellW);
    const y = Math.floor((event.clientY - box.top) / this.cellH);
    if (x < 0 || y < 0 || x >= this.cellColumns || y >= this.cellRows) return null;
    const cell = y * this.cellColumns + x;
    if (this.shown[2 * cell] < 0) return null;
    return { r: this.shown[2 * cell], c: this.shown[2 * cell + 1], tiles: [y * this.tilesPerCell, (y + 1) * this.tilesPerCell],
             phases: [x * this.phasesPerCell, (x + 1) * this.phasesPerCell] };
  }

  // Shows the change of the cell under the pointer.
  hover(event) {
    const cell = this.cellAt(event);
    if (!cell) {
      hideTip();
      return;
    }
    const { model } = this.page;
    const before = cellCycles(model, 0, cell.r, cell.c);
    const after = cellCycles(model, 1, cell.r, cell.c);
    const lines = [`tile ${model.tiles[cell.r]}, phase ${model.phases[cell.c]}`,
                   `${before} -> ${after} cycles (${changeInWords(before, after)})`];
    const many = (range, count) => Math.min(range[1], count) - range[0];
    if (this.tilesPerCell > 1 || this.phasesPerCell > 1) {
      lines.push(`the largest change of ${many(cell.tiles, model.tiles.length)} tiles and ` +
                 `${many(cell.phases, model.phases.length)} phases; click to show it`);
    }
    showTip(lines.join('\n'), event);
  }
}
