// The compare page's table of step groups (as the step table groups steps:
// phase, epoch, kind and kind of work) in both runs: their medians, the
// ratio of the medians, their totals and the change of the total, and
// whether it changed or stayed within noise (decided from the pairs of
// samples, or by a rank test, on the C++ side). Sortable by any column; a
// click on a row shows its phase on the tracks.

import { headingRow, moreRow } from './page_drawing.mjs';
import { csvText, saveText } from './page_export.mjs';
import { columnsOf } from './page_data.mjs';

// Each column's heading. A row of the data's "groups" is read by the names
// its format gives its columns: phase, epoch, kind, name, work,
// samplesBefore, samplesAfter, medianBefore, medianAfter, totalBefore,
// totalAfter, changed (1) or within noise (0), the change's ratio, the low
// and high end of its 99 % interval (null when not decided from pairs).
const HEADINGS = ['phase', 'epoch', 'kind', 'step', 'samples', 'median base', 'median new', 'ratio',
                  'total base', 'total new', 'total change', 'decision'];
export const GROUP_COLUMNS = ['phase', 'epoch', 'kind', 'name', 'samplesBefore', 'medianBefore', 'medianAfter', 'totalBefore',
  'totalAfter', 'changed', 'ratio', 'low', 'high'];

// The decision of group `g` (its columns at the places `G` gives) in words:
// "changed" or "within noise", with the change's ratio and its interval
// where there is one.
export function decisionText(g, G) {
  const verdict = g[G.changed] ? 'changed' : 'within noise';
  const x = (v) => `x${Number(v).toFixed(4)}`;
  const [low, high] = [g[G.low], g[G.high]];
  return low === null || low === undefined ? `${verdict} (${x(g[G.ratio])})` : `${verdict} (${x(g[G.ratio])}, ${x(low)}..${x(high)})`;
}
const STEP = 3;
const CHANGE = 10;
// The most rows shown at once.
const MOST_ROWS = 200;

// Returns the cells of group `g` (its columns at the places `G` gives), in
// the order of HEADINGS; numbers stay numbers so that they sort as numbers.
export function groupCells(g, G, kinds) {
  const ratio = g[G.medianBefore] === 0 ? null : g[G.medianAfter] / g[G.medianBefore];
  return [g[G.phase], g[G.epoch], kinds[g[G.kind]], g[G.name], g[G.samplesBefore], g[G.medianBefore], g[G.medianAfter], ratio,
          g[G.totalBefore], g[G.totalAfter], g[G.totalAfter] - g[G.totalBefore], decisionText(g, G)];
}

// Returns `rows` (arrays of cells) sorted by cell `field`, the largest first
// unless `up`; equal rows keep their order, and missing numbers go last.
export function sortedRows(rows, field, up) {
  const value = (row) => row.cells[field];
  return rows.slice().sort((a, b) => {
    const x = value(a);
    const y = value(b);
    if (x === y) return 0;
    if (x === null) return 1;
    if (y === null) return -1;
    const order = x < y ? -1 : 1;
    return up ? order : -order;
  });
}

// The table of `page`.
export class CompareTable {
  constructor(page) {
    this.page = page;
    // The rows shown: MOST_ROWS until more are asked for.
    this.limit = MOST_ROWS;
    const kinds = page.model.runs[0].kinds;
    const G = columnsOf(page.model.data.format, 'groups', GROUP_COLUMNS);
    this.rows = page.model.data.groups.map((g, n) => ({ n, group: g, cells: groupCells(g, G, kinds) }));
    // The groups come with the largest change of total first.
    this.sort = { field: -1, up: false };
    this.head = document.querySelector('#groups thead');
    this.body = document.querySelector('#groups tbody');
    this.drawHead();
    this.body.addEventListener('click', (event) => {
      const tr = event.target.closest('tr');
      if (!tr || tr.dataset.row === undefined) return;
      page.choosePhase(this.rows[Number(tr.dataset.row)].cells[0]);
    });
    document.getElementById('export-groups-csv').addEventListener('click', () => {
      saveText(csvText(HEADINGS, this.sorted().map((row) => row.cells.map((v) => v ?? ''))), 'compare-steps.csv', 'text/csv');
    });
  }

  // Returns the rows in the order on view.
  sorted() {
    return this.sort.field < 0 ? this.rows : sortedRows(this.rows, this.sort.field, this.sort.up);
  }

  // Draws the heading row, the sorted column marked.
  drawHead() {
    const columns = HEADINGS.map((name, field) => [name, field]);
    const row = headingRow(columns, [STEP], (field) => {
      this.sort = { field, up: this.sort.field === field ? !this.sort.up : false };
      this.drawHead();
      this.draw();
    });
    for (const th of row.children) {
      const sorted = Number(th.dataset.field) === this.sort.field;
      th.classList.toggle('sorted', sorted);
      th.classList.toggle('up', sorted && this.sort.up);
    }
    this.head.replaceChildren(row);
  }

  // Draws the first MOST_ROWS rows in the order on view.
  draw() {
    const rows = this.sorted();
    const body = [];
    for (const row of rows.slice(0, this.limit)) {
      const tr = document.createElement('tr');
      tr.dataset.row = String(row.n);
      row.cells.forEach((v, field) => {
        const td = document.createElement('td');
        if (field === STEP) td.className = 'name';
        if (field === CHANGE && v !== 0) td.className = v > 0 ? 'slower' : 'faster';
        td.textContent = v === null ? '-' : field === 7 ? `x${v.toFixed(3)}` : field === CHANGE && v > 0 ? `+${v}` : String(v);
        tr.append(td);
      });
      body.push(tr);
    }
    if (rows.length > this.limit) {
      body.push(moreRow(HEADINGS.length, { shown: this.limit, count: rows.length, page: MOST_ROWS, noun: 'groups' },
                        (limit) => { this.limit = limit; this.draw(); }));
    }
    this.body.replaceChildren(...body);
  }
}
