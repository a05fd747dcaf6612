// The timeline page's table of each kind of work across every phase (as
// the kernels table of `kivo profile summary`): samples, tiles, total, min,
// median and p99 cycles and the slowest sample, sortable by any column. A
// click on a row takes the tracks to its slowest sample and, for a kernel,
// searches for it.

import { headingRow, moreRow } from './page_drawing.mjs';
import { csvText } from './page_export.mjs';
import { workKey } from './timeline_state.mjs';

// Each column's heading and the field of a row of the data's "kernels" it
// shows: [kind, kernel or masked name, samples, tiles, total, min, median,
// p99, slowest tile, its phase, its epoch, its cycles, how many samples took
// as many cycles (the first of them is named), the name its steps share].
const COLUMNS = [['kind', 0], ['kernel or step', 1], ['samples', 2], ['tiles', 3], ['total', 4], ['min', 5],
  ['median', 6], ['p99', 7], ['slowest sample (physical tile, phase: cycles)', 8]];
const NAME = 1;
const SLOWEST = 8;
const SHARED = 13;

// Returns the name row `k` is shown by: the name its steps share, numbers
// starred only where they differ (a kernel as it is); the masked name of a
// page written before the rows had it.
const shownName = (k) => k[SHARED] ?? k[NAME];
// The most rows shown at once.
const MOST_ROWS = 50;

// The kernels table of `page`.
export class KernelTable {
  constructor(page) {
    this.page = page;
    this.limit = MOST_ROWS;
    this.head = document.querySelector('#kernels thead');
    this.body = document.querySelector('#kernels tbody');
    this.sort = { column: 4, up: false };
    this.head.append(headingRow(COLUMNS, [NAME, SLOWEST], (field) => {
      this.sort = { column: field, up: this.sort.column === field ? !this.sort.up : field <= NAME };
      this.draw();
    }));
    this.body.addEventListener('click', (event) => this.take(event));
  }

  // Returns the rows in the table's order.
  sortedRows() {
    const { kernels, kinds } = this.page.model.data;
    const { column, up } = this.sort;
    const key = (k) => (column === 0 ? kinds[k[0]] : column === NAME ? shownName(k) : k[column]);
    return [...(kernels ?? [])].sort((a, b) => {
      const p = key(a);
      const q = key(b);
      const order = p < q ? -1 : p > q ? 1 : a[4] - b[4];
      return up ? order : -order;
    });
  }

  // Returns the work key of row `k`: a kernel's when the report has a
  // kernel of that name, a masked step name's when not.
  workOf(k) {
    const samples = this.page.samples;
    const asKernel = workKey(k[NAME], '');
    return samples && samples.works().numberOf.has(asKernel) ? asKernel : `n=${k[NAME]}`;
  }

  // Searches for the kernel of the row clicked and shows its slowest sample.
  take(event) {
    const tr = event.target.closest('tr[data-index]');
    const { samples, model, state } = this.page;
    if (!tr || !samples) return;
    const k = this.rows[Number(tr.dataset.index)];
    const work = this.workOf(k);
    state.step = '';
    if (work.startsWith('k=')) state.query = `kernel:"${k[NAME]}"`;
    const row = model.rowOf.get(k[SLOWEST]);
    const number = samples.works().numberOf.get(work) ?? -2;
    const i = row === undefined ? -1 : samples.slowestOf(row, model.columnOfPhase.get(k[9]), k[10], k[0], number);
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
      const tied = k[12] > 1 ? ` (${k[12]} samples tie)` : '';
      const cells = [kinds[k[0]], shownName(k), k[2], k[3], k[4], k[5], k[6], k[7], `${k[8]}, phase ${k[9]}: ${k[11]}${tied}`];
      cells.forEach((value, j) => {
        const td = document.createElement('td');
        td.textContent = String(value);
        if (j === NAME || j === SLOWEST) td.className = 'name';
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
    return csvText(headings, this.sortedRows().map((k) => [kinds[k[0]], shownName(k), ...k.slice(2, 12)]));
  }
}
