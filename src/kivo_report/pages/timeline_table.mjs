// The timeline page's table of steps across tiles (as `kivo profile
// summary` prints them): sortable by any column but the slowest tiles,
// filtered by the search, a click on a row marking its samples on every
// tile.

import { headingRow, moreRow } from './page_drawing.mjs';
import { csvText } from './page_export.mjs';
import { inRanges, parseFilters } from './timeline_search.mjs';
import { parseStepKey, workKey } from './timeline_state.mjs';

// Each column's heading and the field of a statistics row it shows. A row
// of the data's "stats" is [phase, epoch, kind, name, other names, tiles,
// samples, min, median, p99, total, [slowest tile, cycles, ...], kernel].
const COLUMNS = [
  ['phase', 0], ['epoch', 1], ['kind', 2], ['step', 3], ['tiles', 5], ['min', 7], ['median', 8], ['p99', 9],
  ['total', 10], ['slowest tiles (physical)', 11]];
const NAME = 3;
const SLOWEST = 11;
const KERNEL = 12;
// The most rows shown at once.
const MOST_ROWS = 100;

// Returns whether a statistics row holds what the search `query` (a filter
// as parseQuery gives it) finds: in its name, its kernel, or either; or
// whether its phase is one a filter of phases takes.
function rowFinder(query) {
  const finds = (text) => (query.exact ? text.toLowerCase() === query.text : text.toLowerCase().includes(query.text));
  if (query.field === 'phase') return (s) => inRanges(query.ranges ?? [], s[0]);
  // The table has neither metadata nor tiles: such a filter leaves every row.
  if (query.field === 'meta' || query.field === 'tile') return () => true;
  return (s) => (query.field !== 'kernel' && finds(s[NAME])) || (query.field !== 'step' && finds(s[KERNEL] ?? ''));
}

// Returns the key of a statistics row that the marked step is kept as:
// its phase, epoch, kind and kind of work.
const stepKey = (s) => `${s[0]}:${s[1]}:${s[2]}:${workKey(s[KERNEL] ?? '', s[NAME])}`;

// Returns the cells of statistics row `s` as text, in the order of COLUMNS.
function rowCells(s, kinds) {
  const slowest = [];
  for (let j = 0; j + 1 < s[SLOWEST].length; j += 2) slowest.push(`${s[SLOWEST][j]} (${s[SLOWEST][j + 1]})`);
  const name = s[4] > 0 ? `${s[NAME]} (+${s[4]} more)` : s[NAME];
  return [s[0], s[1], kinds[s[2]], name, s[5], s[7], s[8], s[9], s[10], slowest.join(', ')];
}

// The step table of `page`.
export class StepTable {
  constructor(page) {
    this.page = page;
    this.limit = MOST_ROWS;
    this.head = document.querySelector('#steps thead');
    // The median of each step by its key.
    this.medians = new Map(page.model.data.stats.map((s) => [stepKey(s), s[8]]));
    this.body = document.querySelector('#steps tbody');
    this.drawHead();
    this.body.addEventListener('click', (event) => this.take(event));
  }

  // Marks the step of the row clicked, or clears the mark when it is the
  // marked one, and shows the step's slowest sample: on the tile of the
  // slowest entry clicked, or on the slowest tile.
  take(event) {
    const tr = event.target.closest('tr');
    if (!tr || !tr.dataset.step) return;
    const { state, model, samples } = this.page;
    const k = tr.dataset.step;
    const entry = event.target.closest('[data-tile]');
    state.step = state.step === k && !entry ? '' : k;
    if (!state.step) {
      this.page.update({ marks: true, table: true });
      return;
    }
    const { phase, epoch, kind, work } = parseStepKey(k);
    state.phase = phase;
    const row = this.page.model.data.stats.find((s) => stepKey(s) === k);
    const tile = entry ? Number(entry.dataset.tile) : row?.[SLOWEST][0];
    const number = samples ? samples.works().numberOf.get(work) ?? -2 : -2;
    const i = samples && model.rowOf.has(tile)
      ? samples.slowestOf(model.rowOf.get(tile), model.columnOfPhase.get(phase), epoch, kind, number) : -1;
    if (i >= 0) this.page.showSample(i, { marks: true, table: true });
    else this.page.update({ marks: true, table: true });
  }

  // Returns the median cycles of the step of sample `i` across the card,
  // 0 when the table has no such step.
  medianOf(i) {
    const { samples, model } = this.page;
    const l = samples.labelOf(i);
    const { column, epoch, kind } = samples.labels;
    return this.medians.get(`${model.phases[column[l]]}:${epoch[l]}:${kind[l]}:${samples.workKeyOf(l)}`) ?? 0;
  }

  // Draws the headings, each sorting by its column when clicked.
  drawHead() {
    this.head.append(headingRow(COLUMNS, [NAME, SLOWEST], (field) => {
      if (field === SLOWEST) return;
      const { column, up } = this.sort();
      const nowUp = column === field ? !up : field <= NAME;
      this.page.state.sort = `${field}-${nowUp ? 'up' : 'down'}`;
      this.page.update({ table: true });
    }));
  }

  // Returns the column the table sorts by and whether upwards, from the view.
  sort() {
    const [field, direction] = this.page.state.sort.split('-').map((part, k) => (k === 0 ? Number(part) : part));
    const known = COLUMNS.some(([, f]) => f === field && f !== SLOWEST);
    return known ? { column: field, up: direction === 'up' } : { column: 10, up: false };
  }

  // Returns the statistics rows the search finds, in the table's order.
  sortedRows() {
    const { column, up } = this.sort();
    const { stats, kinds } = this.page.model.data;
    const finders = parseFilters(this.page.state.query).map(rowFinder);
    const rows = stats.filter((s) => finders.every((finds) => finds(s)));
    const key = (s) => (column === 2 ? kinds[s[2]] : s[column]);
    rows.sort((a, b) => {
      const p = key(a);
      const q = key(b);
      const order = p < q ? -1 : p > q ? 1 : a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
      return up ? order : -order;
    });
    return rows;
  }

  // Returns the rows the table holds (all of them, not only those drawn),
  // in its order, as CSV.
  csv() {
    const kinds = this.page.model.kinds;
    const headings = ['phase', 'epoch', 'kind', 'step', 'other names', 'kernel', 'tiles', 'samples', 'min', 'median',
                      'p99', 'total', 'slowest tiles (physical tile:cycles)'];
    const rows = this.sortedRows().map((s) => {
      const slowest = [];
      for (let j = 0; j + 1 < s[SLOWEST].length; j += 2) slowest.push(`${s[SLOWEST][j]}:${s[SLOWEST][j + 1]}`);
      return [s[0], s[1], kinds[s[2]], s[NAME], s[4], s[KERNEL] ?? '', s[5], s[6], s[7], s[8], s[9], s[10], slowest.join(' ')];
    });
    return csvText(headings, rows);
  }

  // Returns the rows the table holds, in its order, as JSON figures.
  json() {
    const kinds = this.page.model.kinds;
    const rows = this.sortedRows().map((s) => ({
      phase: s[0], epoch: s[1], kind: kinds[s[2]], step: s[NAME], otherNames: s[4], kernel: s[KERNEL] ?? '',
      tiles: s[5], samples: s[6], min: s[7], median: s[8], p99: s[9], total: s[10],
      slowest: Array.from({ length: s[SLOWEST].length / 2 }, (_, k) => ({ tile: s[SLOWEST][2 * k], cycles: s[SLOWEST][2 * k + 1] })),
    }));
    return JSON.stringify({ query: this.page.state.query, steps: rows }, null, 1) + '\n';
  }

  // Draws the first `limit` rows (MOST_ROWS until more are asked for), and
  // a line that counts the others.
  draw() {
    const { column, up } = this.sort();
    for (const th of this.head.querySelectorAll('th')) {
      th.classList.toggle('sorted', Number(th.dataset.field) === column);
      th.classList.toggle('up', up);
    }
    const rows = this.sortedRows();
    const fragment = document.createDocumentFragment();
    for (const s of rows.slice(0, this.limit)) {
      const tr = document.createElement('tr');
      const k = stepKey(s);
      tr.dataset.step = k;
      tr.tabIndex = 0;
      if (k === this.page.state.step) tr.className = 'marked';
      rowCells(s, this.page.model.kinds).forEach((value, j) => {
        const td = document.createElement('td');
        td.textContent = String(value);
        if (j === 3 || j === 9) { td.className = 'name'; td.title = String(value); }
        tr.append(td);
      });
      // Each slowest tile a target of its own: a click shows its sample.
      const slowestCell = tr.lastChild;
      slowestCell.replaceChildren();
      for (let e = 0; e + 1 < s[SLOWEST].length; e += 2) {
        const item = document.createElement('span');
        item.className = 'entry';
        item.dataset.tile = String(s[SLOWEST][e]);
        item.textContent = `${s[SLOWEST][e]} (${s[SLOWEST][e + 1]})`;
        slowestCell.append(e === 0 ? '' : ', ', item);
      }
      fragment.append(tr);
    }
    this.body.replaceChildren(fragment);
    if (rows.length > this.limit) {
      this.body.append(moreRow(COLUMNS.length, { shown: this.limit, count: rows.length, page: MOST_ROWS, noun: 'steps',
                                                 hint: 'or sort, or search' }, (limit) => { this.limit = limit; this.draw(); }));
    }
  }
}
