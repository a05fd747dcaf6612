// Where the card waits, on the timeline page: every rendezvous (the tiles
// that meet before an exchange epoch) in a table, with the card's time in
// its phase, the spread of the arrivals, the cycles all of them waited for
// the last, the last tile and what it ran before it arrived, and a row for
// every phase without a rendezvous (compute only, say), so that sorting by
// the card's time in the phase finds the longest phase whatever it holds;
// sortable by any column, a click on a row showing the last tile's
// synchronisation step;
// and, for the tracks, which synchronisation samples wait at a rendezvous
// and for how long.

import { headingRow, moreRow } from './page_drawing.mjs';
import { csvText } from './page_export.mjs';
import { columnsOf } from './page_data.mjs';

// Each column's heading and its field of a row of the table, made from a
// row of the data's "waiting.rendezvous" read by name (see RENDEZVOUS):
// [phase, epoch, tiles, first arrival, last arrival, last tile (the first of
// those that arrived last together), waited, what the last tile ran before,
// how many tiles arrived last together]; field 9 is the spread of the
// arrivals and field 10 the card's time in the phase (from the first tile to
// begin it to the last to end it), worked out here.
const COLUMNS = [['phase', 0], ['epoch', 1], ['card in the phase', 10], ['tiles', 2], ['spread of arrivals', 9],
  ['waited (all tiles)', 6], ['last tile (physical)', 5], ['what it ran before', 7]];
const LAST = 5;
const BEFORE = 7;
const TIED = 8;
const SYNCHRONIZATION = 2;
// The columns of the data's rendezvous rows the page reads, by name.
const RENDEZVOUS = ['phase', 'epoch', 'tiles', 'firstArrival', 'lastArrival', 'lastTile', 'waited', 'before', 'tied'];
// The most rows shown at once.
const MOST_ROWS = 50;

// Returns a share of `total` as a percentage with one decimal.
const percent = (part, total) => `${total > 0 ? ((100 * part) / total).toFixed(1) : '0.0'}%`;

// The waiting table of `page`.
export class WaitingTable {
  constructor(page) {
    this.page = page;
    this.limit = MOST_ROWS;
    const waiting = page.model.data.waiting ?? { run: 0, kinds: [0, 0, 0, 0], rendezvous: [] };
    const { columnOfPhase, phaseBegin, phaseEnd } = page.model;
    const inPhase = (phase) => {
      const c = columnOfPhase.get(phase);
      return c === undefined ? 0 : phaseEnd[c] - phaseBegin[c];
    };
    const R = columnsOf(page.model.data.format, 'rendezvous', RENDEZVOUS);
    this.rows = waiting.rendezvous.map((r) => [...RENDEZVOUS.map((name) => r[R[name]]), r[R.lastArrival] - r[R.firstArrival],
                                               inPhase(r[R.phase])]);
    this.meetings = this.rows.length;
    // Every phase that no rendezvous opens: its time on the card, the
    // rendezvous's fields empty (null).
    const met = new Set(waiting.rendezvous.map((r) => r[R.phase]));
    for (const phase of columnOfPhase.keys()) {
      if (!met.has(phase)) this.rows.push([phase, null, null, null, null, null, null, 'no rendezvous', 1, null, inPhase(phase)]);
    }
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
    const waited = this.rows.reduce((sum, r) => sum + (r[6] ?? 0), 0);
    document.getElementById('waiting-summary').textContent =
      `The run takes ${waiting.run} cycles (${toMicroseconds(waiting.run).toFixed(1)} µs). Tile time: compute ` +
      `${percent(compute, tileTime)}, exchange ${percent(exchange, tileTime)}, synchronisation ` +
      `${percent(synchronization, tileTime)}, idle ${percent(idle, tileTime)}. The tiles waited ${waited} cycles ` +
      `(${percent(waited, tileTime)} of tile time) at ${this.meetings} rendezvous; the table also lists the ` +
      `${this.rows.length - this.meetings} phases that no rendezvous opens.`;
  }

  // Returns the rows in the table's order; empty fields (a phase without a
  // rendezvous) go last either way.
  sortedRows() {
    const { column, up } = this.sort;
    return [...this.rows].sort((a, b) => {
      if ((a[column] === null) !== (b[column] === null)) return a[column] === null ? 1 : -1;
      const order = a[column] < b[column] ? -1 : a[column] > b[column] ? 1 : a[0] - b[0] || (a[1] ?? -1) - (b[1] ?? -1);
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

  // Draws the first `limit` rows (MOST_ROWS until more are asked for) and a
  // line that counts the others.
  draw() {
    [...this.head.querySelectorAll('th')].forEach((th, j) => {
      th.classList.toggle('sorted', COLUMNS[j][1] === this.sort.column);
      th.classList.toggle('up', this.sort.up);
    });
    this.shown = this.sortedRows().slice(0, this.limit);
    const fragment = document.createDocumentFragment();
    this.shown.forEach((r, index) => {
      const tr = document.createElement('tr');
      tr.dataset.index = String(index);
      tr.tabIndex = 0;
      for (const [, field] of COLUMNS) {
        const td = document.createElement('td');
        // Where several tiles arrived last together, the first and how many.
        td.textContent = r[field] === null ? '-' : field === LAST && r[TIED] > 1 ? `${r[field]}, ${r[TIED]} tied` : String(r[field]);
        if (field === BEFORE) { td.className = 'name'; td.title = String(r[field]); }
        tr.append(td);
      }
      fragment.append(tr);
    });
    this.body.replaceChildren(fragment);
    if (this.rows.length > this.limit) {
      this.body.append(moreRow(COLUMNS.length, { shown: this.limit, count: this.rows.length, page: MOST_ROWS, noun: 'rows' },
                               (limit) => { this.limit = limit; this.draw(); }));
    }
  }

  // Returns every rendezvous, in the table's order, as CSV.
  csv() {
    return csvText(['phase', 'epoch', 'tiles', 'first arrival', 'last arrival', 'last tile (physical)', 'waited',
                    'what it ran before', 'tied last', 'spread', 'card in the phase'],
                   this.sortedRows().map((r) => r.map((v) => v ?? '')));
  }
}

// The rendezvous of a page's samples: which synchronisation samples take
// part in one (their step's metadata says `active` = true) and when the
// last of its tiles arrived, the end of their waiting.
export class Rendezvous {
  constructor(model, samples) {
    this.samples = samples;
    // Each rendezvous by its phase column and epoch: its tiles, last tile,
    // last arrival and how many tiles arrived last together.
    this.byStep = new Map();
    const R = columnsOf(model.data.format, 'rendezvous', ['phase', 'epoch', 'tiles', 'lastTile', 'lastArrival', 'tied']);
    for (const r of model.data.waiting?.rendezvous ?? []) {
      const column = model.columnOfPhase.get(r[R.phase]);
      if (column !== undefined) {
        this.byStep.set(column * 2 ** 32 + r[R.epoch],
                        { tiles: r[R.tiles], lastTile: r[R.lastTile], lastArrival: r[R.lastArrival], tied: r[R.tied] ?? 1 });
      }
    }
    // Per description: 0 not yet known, 1 takes part, 2 does not.
    this.takesPart = new Uint8Array(model.data.descriptions);
  }

  // Returns the rendezvous that sample `i` takes part in ({tiles, lastTile,
  // lastArrival, tied}), or null for none.
  of(i) {
    const { samples } = this;
    const l = samples.labelOf(i);
    if (samples.labels.kind[l] !== SYNCHRONIZATION) return null;
    const r = this.byStep.get(samples.labels.column[l] * 2 ** 32 + samples.labels.epoch[l]);
    if (r === undefined) return null;
    const d = samples.descriptionOf(i);
    if (this.takesPart[d] === 0) {
      this.takesPart[d] = samples.metadataOf(d).some(([name, value]) => name === 'active' && value === 'true') ? 1 : 2;
    }
    return this.takesPart[d] === 1 ? r : null;
  }

  // Returns the cycles sample `i` waits for the last tile of its
  // rendezvous (0 for a sample that takes part in none).
  waitOf(i) {
    const r = this.of(i);
    return r === null ? 0
      : Math.max(0, Math.min(r.lastArrival, this.samples.startOf(i) + this.samples.cycles[i]) - this.samples.startOf(i));
  }
}
