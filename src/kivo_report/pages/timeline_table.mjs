// The timeline page's table of steps across tiles (as `kivo profile
// summary` prints them): sortable by any column but the slowest tiles,
// filtered by the search, a click on a row marking its samples on every
// tile.

import { headingRow, moreRow } from './page_drawing.mjs';
import { csvText } from './page_export.mjs';
import { columnsOf } from './page_data.mjs';
import { inRanges, parseFilters } from './timeline_search.mjs';
import { parseStepKey, workKey } from './timeline_state.mjs';

// Each column's heading and the column of a row of the data's "stats" it
// shows, by the name the data's format gives it: phase, epoch, kind, name,
// otherNames, tiles, samples, min, median, p99, total, slowest ([slowest
// tile, cycles, ...]) and kernel.
const COLUMNS = [
  ['phase', 'phase'], ['epoch', 'epoch'], ['kind', 'kind'], ['step', 'name'], ['tiles', 'tiles'], ['min', 'min'],
  ['median', 'median'], ['p99', 'p99'], ['total', 'total'], ['slowest tiles (physical)', 'slowest']];
const READ = ['phase', 'epoch', 'kind', 'name', 'otherNames', 'tiles', 'samples', 'min', 'median', 'p99', 'total', 'slowest', 'kernel'];
// The most rows shown at once.
const MOST_ROWS = 100;

// Returns whether a statistics row (its columns at the places `C` gives)
// holds what the search `query` (a filter as parseQuery gives it) finds: in
// its name, its kernel, or either; or whether its phase is one a filter of
// phases takes.
function rowFinder(query, C) {
  const finds = (text) => (query.exact ? text.toLowerCase() === query.text : text.toLowerCase().includes(query.text));
  if (query.field === 'phase') return (s) => inRanges(query.ranges ?? [], s[C.phase]);
  // The table has neither metadata nor tiles: such a filter leaves every row.
  if (query.field === 'meta' || query.field === 'tile') return () => true;
  return (s) => (query.field !== 'kernel' && finds(s[C.name])) || (query.field !== 'step' && finds(s[C.kernel] ?? ''));
}

// Returns the key of a statistics row that the marked step is kept as:
// its phase, epoch, kind and kind of work.
const stepKey = (s, C) => `${s[C.phase]}:${s[C.epoch]}:${s[C.kind]}:${workKey(s[C.kernel] ?? '', s[C.name])}`;

// Returns the cells of statistics row `s` as text, in the order of COLUMNS.
function rowCells(s, C, kinds) {
  const slowest = [];
  for (let j = 0; j + 1 < s[C.slowest].length; j += 2) slowest.push(`${s[C.slowest][j]} (${s[C.slowest][j + 1]})`);
  const name = s[C.otherNames] > 0 ? `${s[C.name]} (+${s[C.otherNames]} more)` : s[C.name];
  return [s[C.phase], s[C.epoch], kinds[s[C.kind]], name, s[C.tiles], s[C.min], s[C.median], s[C.p99], s[C.total], slowest.join(', ')];
}

// The step table of `page`.
export class StepTable {
  constructor(page) {
    this.page = page;
    this.limit = MOST_ROWS;
    this.head = document.querySelector('#steps thead');
    // The median of each step by its key.
    // The place of each column of the data's rows, by name; the table's
    // columns by those places, which its sort names.
    const C = columnsOf(page.model.data.format, 'steps', READ);
    this.C = C;
    this.columns = COLUMNS.map(([heading, name]) => [heading, C[name]]);
    this.medians = new Map(page.model.data.stats.map((s) => [stepKey(s, C), s[C.median]]));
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
    const row = this.page.model.data.stats.find((s) => stepKey(s, this.C) === k);
    const tile = entry ? Number(entry.dataset.tile) : row?.[this.C.slowest][0];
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
    const { C } = this;
    this.head.append(headingRow(this.columns, [C.name, C.slowest], (field) => {
      if (field === C.slowest) return;
      const { column, up } = this.sort();
      const nowUp = column === field ? !up : [C.phase, C.epoch, C.kind, C.name].includes(field);
      this.page.state.sort = `${field}-${nowUp ? 'up' : 'down'}`;
      this.page.update({ table: true });
    }));
  }

  // Returns the column the table sorts by and whether upwards, from the view.
  sort() {
    const [field, direction] = this.page.state.sort.split('-').map((part, k) => (k === 0 ? Number(part) : part));
    const known = this.columns.some(([, f]) => f === field && f !== this.C.slowest);
    return known ? { column: field, up: direction === 'up' } : { column: this.C.total, up: false };
  }

  // Returns the statistics rows the search finds, in the table's order.
  sortedRows() {
    const { column, up } = this.sort();
    const { stats, kinds } = this.page.model.data;
    const { C } = this;
    const finders = parseFilters(this.page.state.query).map((query) => rowFinder(query, C));
    const rows = stats.filter((s) => finders.every((finds) => finds(s)));
    const key = (s) => (column === C.kind ? kinds[s[C.kind]] : s[column]);
    rows.sort((a, b) => {
      const p = key(a);
      const q = key(b);
      const order = p < q ? -1 : p > q ? 1 : a[C.phase] - b[C.phase] || a[C.epoch] - b[C.epoch] || a[C.kind] - b[C.kind];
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
    const { C } = this;
    const rows = this.sortedRows().map((s) => {
      const slowest = [];
      for (let j = 0; j + 1 < s[C.slowest].length; j += 2) slowest.push(`${s[C.slowest][j]}:${s[C.slowest][j + 1]}`);
      return [s[C.phase], s[C.epoch], kinds[s[C.kind]], s[C.name], s[C.otherNames], s[C.kernel] ?? '', s[C.tiles], s[C.samples],
              s[C.min], s[C.median], s[C.p99], s[C.total], slowest.join(' ')];
    });
    return csvText(headings, rows);
  }

  // Returns the rows the table holds, in its order, as JSON figures.
  json() {
    const kinds = this.page.model.kinds;
    const { C } = this;
    const rows = this.sortedRows().map((s) => ({
      phase: s[C.phase], epoch: s[C.epoch], kind: kinds[s[C.kind]], step: s[C.name], otherNames: s[C.otherNames],
      kernel: s[C.kernel] ?? '', tiles: s[C.tiles], samples: s[C.samples], min: s[C.min], median: s[C.median], p99: s[C.p99],
      total: s[C.total],
      slowest: Array.from({ length: s[C.slowest].length / 2 }, (_, k) => ({ tile: s[C.slowest][2 * k], cycles: s[C.slowest][2 * k + 1] })),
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
      const k = stepKey(s, this.C);
      tr.dataset.step = k;
      tr.tabIndex = 0;
      if (k === this.page.state.step) tr.className = 'marked';
      rowCells(s, this.C, this.page.model.kinds).forEach((value, j) => {
        const td = document.createElement('td');
        td.textContent = String(value);
        if (j === 3 || j === 9) { td.className = 'name'; td.title = String(value); }
        tr.append(td);
      });
      // Each slowest tile a target of its own: a click shows its sample.
      const slowestCell = tr.lastChild;
      slowestCell.replaceChildren();
      const slowestOf = s[this.C.slowest];
      for (let e = 0; e + 1 < slowestOf.length; e += 2) {
        const item = document.createElement('span');
        item.className = 'entry';
        item.dataset.tile = String(slowestOf[e]);
        item.textContent = `${slowestOf[e]} (${slowestOf[e + 1]})`;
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
