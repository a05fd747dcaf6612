// The timeline page's table of where the card waits: every rendezvous (the
// tiles that meet before an exchange epoch), the spread of their arrivals,
// the cycles all of them waited for the last, the last tile and what it ran
// before it arrived; sortable by any column. A click on a row shows the
// last tile's synchronisation step, where the others wait for it.

import { headingRow, moreRow } from './page_drawing.mjs';
import { csvText } from './page_export.mjs';

// Each column's heading and its field of a row of the data's
// "waiting.rendezvous": [phase, epoch, tiles, first arrival, last arrival,
// last tile, waited, what the last tile ran before]; field 8 is the spread
// of the arrivals, worked out here.
const COLUMNS = [['phase', 0], ['epoch', 1], ['tiles', 2], ['spread of arrivals', 8], ['waited (all tiles)', 6],
  ['last tile (physical)', 5], ['what it ran before', 7]];
const BEFORE = 7;
const SYNCHRONIZATION = 2;
// The most rows shown at once.
const MOST_ROWS = 50;

// Returns a share of `total` as a percentage with one decimal.
const percent = (part, total) => `${total > 0 ? ((100 * part) / total).toFixed(1) : '0.0'}%`;

// The waiting table of `page`.
export class WaitingTable {
  constructor(page) {
    this.page = page;
    const waiting = page.model.data.waiting ?? { run: 0, kinds: [0, 0, 0, 0], rendezvous: [] };
    this.rows = waiting.rendezvous.map((r) => [...r, r[4] - r[3]]);
    this.sort = { column: 6, up: false };
    this.head = document.querySelector('#waiting thead');
    this.body = document.querySelector('#waiting tbody');
    this.writeSummary(waiting);
    this.head.append(headingRow(COLUMNS, [BEFORE], (field) => {
      this.sort = { column: field, up: this.sort.column === field ? !this.sort.up : field <= 1 };
      this.draw();
    }));
    this.body.addEventListener('click', (event) => this.take(event));
  }

  // Says the run's length, the tile time by kind and the waiting in all.
  writeSummary(waiting) {
    const { toMicroseconds } = this.page.model;
    const [exchange, compute, synchronization, idle] = waiting.kinds;
    const tileTime = exchange + compute + synchronization + idle;
    const waited = this.rows.reduce((sum, r) => sum + r[6], 0);
    document.getElementById('waiting-summary').textContent =
      `The run takes ${waiting.run} cycles (${toMicroseconds(waiting.run).toFixed(1)} µs). Tile time: compute ` +
      `${percent(compute, tileTime)}, exchange ${percent(exchange, tileTime)}, synchronisation ` +
      `${percent(synchronization, tileTime)}, idle ${percent(idle, tileTime)}. The tiles waited ${waited} cycles ` +
      `(${percent(waited, tileTime)} of tile time) at ${this.rows.length} rendezvous.`;
  }

  // Returns the rows in the table's order.
  sortedRows() {
    const { column, up } = this.sort;
    return [...this.rows].sort((a, b) => {
      const order = a[column] < b[column] ? -1 : a[column] > b[column] ? 1 : a[0] - b[0] || a[1] - b[1];
      return up ? order : -order;
    });
  }

  // Shows the synchronisation step of the row's last tile.
  take(event) {
    const tr = event.target.closest('tr[data-index]');
    const { samples, model } = this.page;
    if (!tr || !samples) return;
    const r = this.shown[Number(tr.dataset.index)];
    const row = model.rowOf.get(r[5]);
    const i = row === undefined ? -1 : samples.slowestOf(row, model.columnOfPhase.get(r[0]), r[1], SYNCHRONIZATION);
    if (i >= 0) this.page.showSample(i);
  }

  // Draws the first MOST_ROWS rows and a line that counts the others.
  draw() {
    [...this.head.querySelectorAll('th')].forEach((th, j) => {
      th.classList.toggle('sorted', COLUMNS[j][1] === this.sort.column);
      th.classList.toggle('up', this.sort.up);
    });
    this.shown = this.sortedRows().slice(0, MOST_ROWS);
    const fragment = document.createDocumentFragment();
    this.shown.forEach((r, index) => {
      const tr = document.createElement('tr');
      tr.dataset.index = String(index);
      tr.tabIndex = 0;
      for (const [, field] of COLUMNS) {
        const td = document.createElement('td');
        td.textContent = String(r[field]);
        if (field === BEFORE) { td.className = 'name'; td.title = String(r[field]); }
        tr.append(td);
      }
      fragment.append(tr);
    });
    this.body.replaceChildren(fragment);
    if (this.rows.length > MOST_ROWS) this.body.append(moreRow(COLUMNS.length, `${this.rows.length - MOST_ROWS} more: sort to see them`));
  }

  // Returns every rendezvous, in the table's order, as CSV.
  csv() {
    return csvText(['phase', 'epoch', 'tiles', 'first arrival', 'last arrival', 'last tile (physical)', 'waited',
                    'what it ran before', 'spread'], this.sortedRows());
  }
}
