// The timeline page's what-if panel: choose a kernel and a factor of its
// cycles, or a tile, and see the run kivo predicted for that change when it
// wrote the page (a replay of the run's rendezvous), the gain, the work's
// share of tile time and its cycles on the critical path; below, the
// kernels and tiles that would gain the run most at the tile factor.

import { plainHeadingRow, textRow } from './page_drawing.mjs';
import { causalRanking, kernelWhatIf, percent, tileWhatIf } from './timeline_limits.mjs';

// The most rows of each ranking.
const MOST_RANKED = 5;

// Returns factor `f` in words: "0.9× (10% faster)".
const factorWords = (f) => `${f}× (${f === 1 ? 'as it is' : `${Math.round(Math.abs(1 - f) * 100)}% ${f < 1 ? 'faster' : 'slower'}`})`;

// The what-if panel of `page`.
export class WhatIfPanel {
  constructor(page) {
    this.page = page;
    this.whatIf = page.model.data.whatIf ?? null;
    this.path = page.model.data.criticalPath ?? { works: [] };
    this.work = document.getElementById('what-if-work');
    this.factor = document.getElementById('what-if-factor');
    this.figures = document.querySelector('#what-if-figures tbody');
    this.command = document.getElementById('what-if-command');
    if (!this.whatIf) {
      this.work.disabled = this.factor.disabled = true;
      this.command.textContent = 'This page was written without predictions.';
      return;
    }
    this.fillChoices();
    this.drawRanking();
    this.draw();
    this.work.addEventListener('change', () => this.draw());
    this.factor.addEventListener('change', () => this.draw());
  }

  // Fills the selects: every kernel, then every tile in card order; every
  // factor. The kernel that would gain most at the tile factor comes chosen.
  fillChoices() {
    const { whatIf } = this;
    const group = (label, options) => {
      const g = document.createElement('optgroup');
      g.label = label;
      g.append(...options);
      return g;
    };
    const option = (value, text) => { const o = document.createElement('option'); o.value = value; o.textContent = text; return o; };
    const tiles = whatIf.tiles.map((t) => t.tile).sort((a, b) => a - b);
    this.work.replaceChildren(
      group('kernels', whatIf.kernels.map((k) => option(`kernel:${k.name}`, `kernel ${k.name}`))),
      group(`tiles (at ${whatIf.tileFactor}× only)`, tiles.map((t) => option(`tile:${t}`, this.tileName(t)))));
    this.factor.replaceChildren(...whatIf.factors.map((f) => option(String(f), factorWords(f))));
    if (!whatIf.factors.includes(whatIf.tileFactor)) this.factor.append(option(String(whatIf.tileFactor), factorWords(whatIf.tileFactor)));
    const best = causalRanking(whatIf, 1).kernels[0];
    if (best) this.work.value = `kernel:${best.name}`;
    this.factor.value = String(whatIf.tileFactor);
  }

  // Returns physical tile `tile` named as the page names tiles.
  tileName(tile) {
    const row = this.page.model.rowOf.get(tile);
    return row === undefined ? `tile ${tile}` : this.page.model.tileName(row);
  }

  // Chooses `value` ("kernel:NAME" or "tile:N") in the panel.
  choose(value) {
    this.work.value = value;
    this.draw();
  }

  // Shows the figures of the chosen change: a tile's only at the tile
  // factor; a tile's cycles on the path once the samples are read.
  draw() {
    if (!this.whatIf) return;
    const { whatIf, page } = this;
    const value = this.work.value;
    const isTile = value.startsWith('tile:');
    if (isTile) this.factor.value = String(whatIf.tileFactor);
    this.factor.disabled = isTile;
    const factor = Number(this.factor.value);
    let figures = null;
    let onPath = '';
    let option = '';
    if (isTile) {
      const tile = Number(value.slice(5));
      const row = page.model.rowOf.get(tile);
      const cycles = page.path && page.samples && row !== undefined
        ? page.path.cyclesOn(row, page.samples.cycles, (i) => page.tracks.rendezvous().waitOf(i)) : null;
      figures = tileWhatIf(whatIf, tile, cycles ?? 0);
      onPath = cycles === null ? 'once the samples are read' : String(cycles);
      option = `--tile ${tile}`;
    } else {
      const name = value.slice(7);
      figures = kernelWhatIf(whatIf, this.path, name, factor);
      onPath = figures ? String(figures.onPath) : '';
      option = `--kernel '${name}'`;
    }
    const rows = figures === null ? [['predicted run', 'run', 'not predicted for this choice']] : [
      ['predicted run (cycles)', 'run', figures.run],
      [figures.gain >= 0 ? 'gain (cycles)' : 'loss (cycles)', 'gain', Math.abs(figures.gain)],
      [figures.gain >= 0 ? 'gain (share of the run)' : 'loss (share of the run)', 'gain-share', percent(Math.abs(figures.ofRun), 1)],
      ['its share of tile time', 'tile-share', percent(figures.ofTile, 1)],
      ['its cycles on the critical path', 'on-path', onPath],
    ];
    this.figures.replaceChildren(...rows.map(([what, name, shown]) => {
      const tr = textRow([what, shown]);
      tr.lastChild.dataset.figure = name;
      return tr;
    }));
    this.command.textContent = `The run as it was: ${whatIf.run} cycles. The change's predicted critical path: ` +
      `kivo profile what-if REPORT ${option} --factor ${factor}`;
  }

  // Fills the rankings: the kernels and tiles that gain the run most at
  // the tile factor; a click on one chooses it above.
  drawRanking() {
    const { whatIf } = this;
    const { kernels, tiles } = causalRanking(whatIf, MOST_RANKED);
    document.getElementById('ranking-title').textContent =
      `The causal profile: what the run would gain if each took ${factorWords(whatIf.tileFactor)} its cycles, the most first`;
    const fill = (id, headings, rows) => {
      const table = document.getElementById(id);
      table.tHead.replaceChildren(plainHeadingRow(headings, [0]));
      table.tBodies[0].replaceChildren(...rows.map(([value, cells]) => {
        const tr = textRow(cells, [0]);
        tr.dataset.choice = value;
        tr.tabIndex = 0;
        return tr;
      }));
      table.tBodies[0].addEventListener('click', (event) => {
        const tr = event.target.closest('tr[data-choice]');
        if (tr) this.choose(tr.dataset.choice);
      });
    };
    const cells = (g) => [g.cycles, g.run, g.gain, percent(g.gain, whatIf.run)];
    fill('ranking-kernels', ['kernel', 'its cycles', 'predicted run', 'gain', 'of the run'],
         kernels.map((k) => [`kernel:${k.name}`, [k.name, ...cells(k)]]));
    fill('ranking-tiles', ['tile', 'its cycles', 'predicted run', 'gain', 'of the run'],
         tiles.map((t) => [`tile:${t.tile}`, [this.tileName(t.tile), ...cells(t)]]));
  }
}
