// The timeline page's critical path: the chain of steps from tile to tile
// through the rendezvous that the run's length comes down to, as kivo
// found it when it wrote the page. A table of each kind of work on it with
// its cycles, its share of the run and the share of tile time that work
// takes on the card, with rows for the cycles before its first step and
// between its steps so that the rows add up to the run; a sentence on
// where it ends; and the switch and key of its band on the tracks.

import { colourKey, plainHeadingRow, textRow } from './page_drawing.mjs';
import { PATH_COLOUR } from './timeline_model.mjs';
import { KIND_WORDS, PathSamples, pathRows, percent, tileTimeOf } from './timeline_limits.mjs';

const HEADINGS = ['kind', 'work', 'cycles on the path', 'its steps', 'share of the run', 'share of tile time'];
const WORK = 1;

// The critical path's view of `page`; `page.path` holds its samples by tile
// row (null for a page without a path) and `page.showPath` whether the
// tracks show them.
export class CriticalPathView {
  constructor(page) {
    this.page = page;
    const { data, tileFirst } = page.model;
    this.path = data.criticalPath ?? null;
    page.path = this.path ? new PathSamples(this.path.steps, tileFirst) : null;
    const toggle = document.getElementById('show-path');
    page.showPath = toggle.checked && page.path !== null;
    toggle.disabled = page.path === null;
    toggle.addEventListener('change', () => {
      page.showPath = toggle.checked && page.path !== null;
      page.tracks.draw();
    });
    document.getElementById('kinds').append(colourKey(`linear-gradient(transparent 70%, ${PATH_COLOUR} 70%)`, 'on the critical path'));
    this.drawTable(data.waiting);
    this.writeSummary();
  }

  // Fills the table: a row for each kind of work on the path and for the
  // gaps, and the run as their sum.
  drawTable(waiting) {
    const table = document.getElementById('path');
    table.tHead.replaceChildren(plainHeadingRow(HEADINGS, [WORK]));
    if (!this.path) return;
    const { run } = this.path;
    const rows = pathRows(this.path, tileTimeOf(waiting));
    const fragment = document.createDocumentFragment();
    for (const r of rows) {
      const work = r.kind < 0 ? r.name : `${r.kernel ? 'kernel' : 'step'} ${r.name}`;
      fragment.append(textRow([r.kind < 0 ? '' : KIND_WORDS[r.kind] ?? `kind ${r.kind}`, work, r.cycles, r.steps ?? '',
                               percent(r.cycles, run), r.ofTile === null ? '' : percent(r.ofTile, 1)], [WORK]));
    }
    table.tBodies[0].replaceChildren(fragment);
    const sum = rows.reduce((total, r) => total + r.cycles, 0);
    table.tFoot.replaceChildren(textRow(['', 'the run', sum, '', percent(sum, run), ''], [WORK]));
  }

  // Says where the path ends, how many tiles tied there and at its
  // rendezvous, and its cycles by kind.
  writeSummary() {
    const summary = document.getElementById('path-summary');
    if (!this.path) { summary.textContent = 'This page was written without a critical path.'; return; }
    const { model } = this.page;
    const { run, endTile, endingTied, rendezvous, tiedRendezvous, kinds } = this.path;
    const row = model.rowOf.get(endTile);
    const tile = row === undefined ? `tile ${endTile}` : model.tileName(row);
    const tied = endingTied > 1 ? `, ${endingTied} tiles tied for the end` : '';
    const through = `${rendezvous} rendezvous${tiedRendezvous > 0 ? ` (at ${tiedRendezvous} of them tiles tied for last)` : ''}`;
    const byKind = kinds.map((cycles, k) => `${KIND_WORDS[k]} ${percent(cycles, run)}`).join(', ');
    summary.textContent = `The path ends the run's ${run} cycles on ${tile}${tied}; it passes through ${through}. ` +
      `Of the run, it spends on ${byKind}.`;
  }
}
