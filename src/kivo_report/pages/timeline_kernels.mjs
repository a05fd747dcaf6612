// The timeline page's table of each kind of work across every phase (as
// the kernels table of `kivo profile summary`): samples, tiles, total, min,
// median and p99 cycles and the slowest sample, sortable by any column. A
// click on a row takes the tracks to its slowest sample and, for a kernel,
// searches for it.

import { headingRow, moreRow } from './page_drawing.mjs';
import { csvText } from './page_export.mjs';
import { columnsOf } from './page_data.mjs';
import { workKey } from './timeline_state.mjs';

// Each column's heading and the column of a row of the data's "kernels" it
// shows, by the name the data's format gives it: kind, name (the kernel or
// the masked name), samples, tiles, total, min, median, p99, slowestTile,
// slowestPhase, slowestEpoch, slowestCycles, slowestTied (how many samples
// took as many cycles, the first of them named) and sharedName (the name its
// steps share).
const COLUMNS = [['kind', 'kind'], ['kernel or step', 'name'], ['samples', 'samples'], ['tiles', 'tiles'], ['total', 'total'],
  ['min', 'min'], ['median', 'median'], ['p99', 'p99'], ['slowest sample (physical tile, phase: cycles)', 'slowestTile']];
const READ = ['kind', 'name', 'samples', 'tiles', 'total', 'min', 'median', 'p99', 'slowestTile', 'slowestPhase', 'slowestEpoch',
  'slowestCycles', 'slowestTied', 'sharedName'];
// The columns of a line of the CSV, after the kind and the name.
const CSV = ['samples', 'tiles', 'total', 'min', 'median', 'p99', 'slowestTile', 'slowestPhase', 'slowestEpoch', 'slowestCycles'];
// The most rows shown at once.
const MOST_ROWS = 50;

// The kernels table of `page`.
export class KernelTable {
  constructor(page) {
    this.page = page;
    this.limit = MOST_ROWS;
    this.head = document.querySelector('#kernels thead');
    this.body = document.querySelector('#kernels tbody');
    // The place of each column of the data's rows, by name.
    this.K = columnsOf(page.model.data.format, 'kernels', READ);
    this.sort = { column: 'total', up: false };
    this.head.append(headingRow(COLUMNS, ['name', 'slowestTile'], (field) => {
      this.sort = { column: field, up: this.sort.column === field ? !this.sort.up : field === 'kind' || field === 'name' };
      this.draw();
    }));
    this.body.addEventListener('click', (event) => this.take(event));
  }

  // Returns the rows in the table's order.
  sortedRows() {
    const { kernels, kinds } = this.page.model.data;
    const { column, up } = this.sort;
    const { K } = this;
    const key = (k) => (column === 'kind' ? kinds[k[K.kind]] : column === 'name' ? this.shownName(k) : k[K[column]]);
    return [...(kernels ?? [])].sort((a, b) => {
      const p = key(a);
      const q = key(b);
      const order = p < q ? -1 : p > q ? 1 : a[K.total] - b[K.total];
      return up ? order : -order;
    });
  }

  // Returns the name row `k` is shown by: the name its steps share, numbers
  // starred only where they differ (a kernel as it is).
  shownName(k) {
    return k[this.K.sharedName];
  }

  // Returns the work key of row `k`: a kernel's when the report has a
  // kernel of that name, a masked step name's when not.
  workOf(k) {
    const samples = this.page.samples;
    const name = k[this.K.name];
    const asKernel = workKey(name, '');
    return samples && samples.works().numberOf.has(asKernel) ? asKernel : `n=${name}`;
  }

  // Searches for the kernel of the row clicked and shows its slowest sample.
  take(event) {
    const tr = event.target.closest('tr[data-index]');
    const { samples, model, state } = this.page;
    if (!tr || !samples) return;
    const k = this.rows[Number(tr.dataset.index)];
    const work = this.workOf(k);
    state.step = '';
    const { K } = this;
    if (work.startsWith('k=')) state.query = `kernel:"${k[K.name]}"`;
    const row = model.rowOf.get(k[K.slowestTile]);
    const number = samples.works().numberOf.get(work) ?? -2;
    const i = row === undefined ? -1 : samples.slowestOf(row, model.columnOfPhase.get(k[K.slowestPhase]), k[K.slowestEpoch], k[K.kind], number);
    if (i >= 0) this.page.showSample(i, { marks: true, table: true });
    else this.page.update({ marks: true, table: true });
  }

  // Draws the first `limit` rows (MOST_ROWS until more are asked for) and a
  // line that counts the others.
  draw() {
    const kinds = this.page.model.kinds;
    this.rows = this.sortedRows();
    [...this.head.querySelectorAll('th')].forEach((th, j) => {
      th.classList.toggle('sorted', COLUMNS[j][1] === this.sort.column);
      th.classList.toggle('up', this.sort.up);
    });
    const fragment = document.createDocumentFragment();
    this.rows.slice(0, this.limit).forEach((k, index) => {
      const tr = document.createElement('tr');
      tr.dataset.index = String(index);
      tr.tabIndex = 0;
      const { K } = this;
      const tied = k[K.slowestTied] > 1 ? ` (${k[K.slowestTied]} samples tie)` : '';
      const cells = [kinds[k[K.kind]], this.shownName(k), k[K.samples], k[K.tiles], k[K.total], k[K.min], k[K.median], k[K.p99],
                     `${k[K.slowestTile]}, phase ${k[K.slowestPhase]}: ${k[K.slowestCycles]}${tied}`];
      cells.forEach((value, j) => {
        const td = document.createElement('td');
        td.textContent = String(value);
        if (COLUMNS[j][1] === 'name' || COLUMNS[j][1] === 'slowestTile') td.className = 'name';
        tr.append(td);
      });
      fragment.append(tr);
    });
    this.body.replaceChildren(fragment);
    if (this.rows.length > this.limit) {
      this.body.append(moreRow(COLUMNS.length, { shown: this.limit, count: this.rows.length, page: MOST_ROWS, noun: 'kernels' },
                               (limit) => { this.limit = limit; this.draw(); }));
    }
  }

  // Returns every row, in the table's order, as CSV.
  csv() {
    const kinds = this.page.model.kinds;
    const headings = ['kind', 'kernel or step', 'samples', 'tiles', 'total', 'min', 'median', 'p99',
                      'slowest tile (physical)', 'slowest phase', 'slowest epoch', 'slowest cycles'];
    const { K } = this;
    return csvText(headings, this.sortedRows().map((k) => [kinds[k[K.kind]], this.shownName(k), ...CSV.map((name) => k[K[name]])]));
  }
}
