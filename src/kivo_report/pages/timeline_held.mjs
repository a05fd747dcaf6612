// The timeline page's tables of what held the card, as kivo found it when
// it wrote the page: the tiles' waiting at rendezvous by the kind of work
// that made the last tile late and by the tile that arrived last, and the
// tiles by their own work against each step's median across tiles. A click
// on a tile's row shows that tile on the tracks.

import { moreRow, plainHeadingRow, textRow } from './page_drawing.mjs';
import { KIND_WORDS, heldByTile, heldByWork, percent } from './timeline_limits.mjs';

// The most rows of each table.
const MOST_ROWS = 30;

// The tables of what held the card on `page`.
export class HeldByTables {
  constructor(page) {
    this.page = page;
    const { data } = page.model;
    const costs = data.delayCosts ?? { waited: 0, fromStart: 0, works: [], tiles: [] };
    this.fill('held-by-work', ['kind', 'work', 'direct', 'propagated', 'share of waiting'], [1],
              heldByWork(costs).map((r) => ({
                cells: [r.kind < 0 ? '' : KIND_WORDS[r.kind] ?? `kind ${r.kind}`, r.kind < 0 ? r.name : `${r.kernel ? 'kernel' : 'step'} ${r.name}`,
                        r.direct, r.propagated, percent(r.share, 1)],
              })));
    this.fill('held-by-tile', ['tile', 'waiting caused', 'share of waiting', 'last at', 'tied at'], [0],
              heldByTile(costs).map((r) => ({
                tile: r.tile, cells: [this.tileName(r.tile), r.caused, percent(r.share, 1), r.lastAt, r.tiedAt],
              })));
    this.fill('own-work', ['tile', 'median ratio', 'worst ratio', 'worst phase', 'cycles'], [0],
              (data.ownWork ?? []).map((r) => ({
                tile: r.tile, phase: r.phase, cells: [this.tileName(r.tile), r.median.toFixed(2), r.worst.toFixed(2), r.phase, r.cycles],
              })));
  }

  // Returns physical tile `tile` named as the page names tiles.
  tileName(tile) {
    const row = this.page.model.rowOf.get(tile);
    return row === undefined ? `tile ${tile}` : this.page.model.tileName(row);
  }

  // Fills table `id` under `headings` with the first `limit` of `rows`
  // ({cells, and for a tile's row its tile and maybe a phase}), and a line
  // that counts the others and shows more of them; a click on a tile's row
  // shows that tile, at the phase when it has one.
  fill(id, headings, wide, rows, limit = MOST_ROWS) {
    const table = document.getElementById(id);
    table.tHead.replaceChildren(plainHeadingRow(headings, wide));
    const fragment = document.createDocumentFragment();
    for (const r of rows.slice(0, limit)) {
      const tr = textRow(r.cells, wide);
      if (r.tile !== undefined) {
        tr.dataset.tile = String(r.tile);
        if (r.phase !== undefined) tr.dataset.phase = String(r.phase);
        tr.tabIndex = 0;
      }
      fragment.append(tr);
    }
    if (rows.length === 0) fragment.append(textRow(['none'], [0]));
    if (rows.length > limit) {
      fragment.append(moreRow(headings.length, { shown: limit, count: rows.length, page: MOST_ROWS },
                              (more) => this.fill(id, headings, wide, rows, more)));
    }
    table.tBodies[0].replaceChildren(fragment);
    table.tBodies[0].onclick = (event) => {
      const tr = event.target.closest('tr[data-tile]');
      if (tr) this.page.showTile(Number(tr.dataset.tile), tr.dataset.phase === undefined ? undefined : Number(tr.dataset.phase));
    };
  }
}
