// The timeline page's search and marked step: which samples they mark, how
// many and on how many tiles, and the glance's pixel cells that hold them.
// The search decides once per label and walks the samples' labels in order.

import { csvText } from './page_export.mjs';
import { RISE_BLOCK, descriptionsWith } from './timeline_decoding.mjs';
import { parseStepKey } from './timeline_state.mjs';

// The fields a search may name with a prefix ("kernel:gemm"), and what it
// looks at without one.
export const SEARCH_FIELDS = { step: 'step name', kernel: 'kernel', meta: 'a metadata value', tile: 'tiles',
                               phase: 'phases', any: 'step name or kernel' };

// Returns the filters that the search `text` asks for, each to be met (see
// parseQuery and splitFilters).
export const parseFilters = (text) => splitFilters(text).map(parseQuery);

// Returns the search `text` cut into the texts of its filters: a new
// filter begins where a prefix of a field follows a space outside double
// quotes ("kernel:gemm tile:3-5"), so that a text without prefixes is one
// filter, spaces and all.
export function splitFilters(text) {
  const pieces = [];
  let from = 0;
  let quoted = false;
  const prefix = new RegExp(`^\\s+(${Object.keys(SEARCH_FIELDS).filter((f) => f !== 'any').join('|')}):`, 'i');
  for (let k = 0; k < text.length; ++k) {
    if (text[k] === '"') quoted = !quoted;
    else if (!quoted && /\s/.test(text[k]) && prefix.test(text.slice(k))) {
      pieces.push(text.slice(from, k));
      from = k;
      k = from + /^\s+/.exec(text.slice(from))[0].length - 1;
    }
  }
  pieces.push(text.slice(from));
  return pieces.map((piece) => piece.trim()).filter((piece) => piece !== '');
}

// Returns the ranges [first, last] of whole numbers a list such as
// "0-3,64" names, or null when it is not such a list.
export function parseRanges(text) {
  const ranges = [];
  for (const part of text.split(',')) {
    const range = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(part);
    if (!range) return null;
    const [a, b] = [Number(range[1]), Number(range[2] ?? range[1])];
    if (b < a) return null;
    ranges.push([a, b]);
  }
  return ranges;
}

// Returns the filter that `text` (one piece of a search) asks for: the
// field ("any" without a prefix) and for a text field the text to find in
// lower case and whether the whole text must equal it (in double quotes)
// rather than hold it. A metadata filter may name its entry: its value is
// then the whole value with "=" (meta:layer=9, quoted or not), held in it
// with "~" (meta:layer~9). A filter of tiles or phases gives its ranges of
// numbers (null when its list is not one).
export function parseQuery(text) {
  let rest = text.trim();
  let field = 'any';
  const prefix = /^([a-z]+):\s*/i.exec(rest);
  if (prefix && prefix[1].toLowerCase() in SEARCH_FIELDS) {
    field = prefix[1].toLowerCase();
    rest = rest.slice(prefix[0].length);
  }
  if (field === 'tile' || field === 'phase') return { field, text: rest, ranges: parseRanges(rest) };
  let name = null;
  let whole = false;
  const named = field === 'meta' ? /^([^="~]+)([=~])(.*)$/.exec(rest) : null;
  if (named) {
    name = named[1].trim().toLowerCase();
    whole = named[2] === '=';
    rest = named[3].trim();
  }
  const quoted = /^"(.*)"$/.exec(rest);
  return { field, name, text: (quoted ? quoted[1] : rest).toLowerCase(), exact: whole || (quoted !== null && !named) };
}

// Returns the filter `query` (as parseQuery gives it) said in words.
export function describeQuery(query) {
  if (query.ranges !== undefined) {
    return query.ranges === null ? `${query.field} "${query.text}" is not a list such as 0-3,64`
      : `${SEARCH_FIELDS[query.field]} ${query.ranges.map(([a, b]) => (a === b ? a : `${a}-${b}`)).join(',')}`;
  }
  const field = query.name === null ? SEARCH_FIELDS[query.field] : `metadata ${query.name}`;
  return `${field} ${query.exact ? 'is' : 'holds'} "${query.text}"`;
}

// Returns whether `n` lies in one of `ranges` (as parseRanges gives them).
export const inRanges = (ranges, n) => ranges.some(([a, b]) => a <= n && n <= b);

// Returns the search `text` with its filter number `k` (as splitFilters
// counts them) left out.
export const withoutFilter = (text, k) => splitFilters(text).filter((piece, j) => j !== k).join(' ');

// Returns 1 for each of `lowerTexts` (texts in lower case) that the search
// `query` finds, and 0 for the others.
export function textMatches(lowerTexts, query) {
  const { text, exact } = typeof query === 'string' ? parseQuery(query) : query;
  if (text === undefined) return new Uint8Array(lowerTexts.length);
  const matches = new Uint8Array(lowerTexts.length);
  lowerTexts.forEach((lower, k) => { if (exact ? lower === text : lower.includes(text)) matches[k] = 1; });
  return matches;
}

// Returns the samples of tile rows `rows` (row r's samples running from
// tileFirst[r] to tileFirst[r + 1]) that `marked(i)` takes, in time order:
// by `startOf(i)`, samples that start together in the order of `rows`.
export function inTimeOrder(rows, tileFirst, startOf, marked) {
  const found = [];
  const rank = [];
  rows.forEach((r, k) => {
    for (let i = tileFirst[r]; i < tileFirst[r + 1]; ++i) {
      if (!marked(i)) continue;
      found.push(i);
      rank.push(k);
    }
  });
  const starts = found.map(startOf);
  const order = [...found.keys()].sort((a, b) => starts[a] - starts[b] || rank[a] - rank[b] || found[a] - found[b]);
  return Int32Array.from(order, (k) => found[k]);
}

// Returns the place in `order` (samples in time order, see inTimeOrder) of
// the next sample after `current` (a sample), or of the one before it when
// `step` is -1, going round at the ends; -1 when `order` is empty. When
// `current` is not in `order`, the next is the first to start at `at` (a
// cycle) or later, and the one before it the previous.
export function stepThrough(order, startOf, current, at, step) {
  const n = order.length;
  if (n === 0) return -1;
  const k = current === null ? -1 : order.indexOf(current);
  if (k >= 0) return (k + step + n) % n;
  let first = 0;
  while (first < n && startOf(order[first]) < at) ++first;
  return step > 0 ? first % n : (first - 1 + n) % n;
}

// The marks of `page`'s search and step: page.marks holds, once computed,
// `labels` (the glance column of each label's samples, -1 when not marked;
// null when nothing is marked), `cells` (1 for each glance pixel cell that
// holds a marked sample), and the counts of marked samples and tiles.
export class Marks {
  constructor(page) {
    this.page = page;
    this.labels = null;
    // For a metadata search, 1 for each description it finds (null: none).
    this.descriptions = null;
    this.cells = null;
    // For a filter of tiles, 1 for each tile row it takes (null: every row).
    this.rows = null;
    this.samples = 0;
    this.tiles = 0;
    // Counts the computations, so that what is made from the marks knows
    // when they change; and the marked samples of the chosen tiles.
    this.generation = 0;
    this.walk = null;
    // The arrays the marks are made in, kept from one search to the next.
    this.labelArray = null;
    this.cellArray = null;
  }

  // Computes the marks of the page's search and marked step; `times` gets
  // how long the labels and the samples took, in milliseconds.
  compute(times = {}) {
    const { state, samples, glance, model } = this.page;
    ++this.generation;
    this.cells = null;
    glance.stale = true;
    this.labels = null;
    this.descriptions = null;
    this.rows = null;
    this.samples = 0;
    this.tiles = 0;
    const filters = parseFilters(state.query);
    if (!samples || (filters.length === 0 && !state.step)) return;
    const wanted = state.step ? this.wantedStep(state.step) : null;
    let t0 = performance.now();
    // Every filter must take a sample. The texts' filters decide by label;
    // a metadata filter by description: its labels are those with any
    // description it finds, and each sample is looked at on its own.
    const texts = filters.filter((f) => f.field === 'any' || f.field === 'step' || f.field === 'kernel')
      .map((f) => ({ field: f.field, matches: textMatches(model.lowerTexts, f) }));
    const phases = filters.filter((f) => f.field === 'phase').map((f) => f.ranges ?? []);
    for (const f of filters.filter((f) => f.field === 'meta')) {
      const found = this.metadataMatches(f, textMatches(model.lowerTexts, f));
      if (this.descriptions === null) this.descriptions = found;
      else for (let d = 0; d < found.length; ++d) this.descriptions[d] &= found[d];
    }
    const tiles = filters.filter((f) => f.field === 'tile').map((f) => f.ranges ?? []);
    if (tiles.length > 0) {
      this.rows = new Uint8Array(model.tileCount);
      for (let r = 0; r < model.tileCount; ++r) this.rows[r] = tiles.every((ranges) => inRanges(ranges, model.physical[r])) ? 1 : 0;
    }
    this.labels = this.markLabels(texts, phases, wanted);
    if (this.descriptions !== null) this.keepLabelsWith(this.descriptions);
    times.labels = performance.now() - t0;
    t0 = performance.now();
    const counted = this.descriptions === null ? this.markSamples(this.labels, glance.cellCount)
      : this.markSamplesOneByOne(glance.cellCount);
    times.samples = performance.now() - t0;
    this.cells = counted.cells;
    this.samples = counted.samples;
    this.tiles = counted.tiles;
  }

  // Returns 1 for each description with a metadata entry that the search
  // `query` finds (its value among `valueMatches`, its name the query's).
  metadataMatches(query, valueMatches) {
    const { model, samples } = this.page;
    const names = query.name === null ? null : textMatches(model.lowerTexts, { text: query.name, exact: true });
    return descriptionsWith(samples.stepBytes, model.data.format, model.data.descriptions,
                            (name, value) => valueMatches[value] === 1 && (names === null || names[name] === 1));
  }

  // Unmarks the labels none of whose descriptions `descriptions` flags.
  keepLabelsWith(descriptions) {
    const first = this.page.samples.labels.first;
    const labels = this.labels;
    for (let l = 0; l < labels.length; ++l) {
      if (labels[l] < 0) continue;
      let any = false;
      for (let d = first[l]; d < first[l + 1] && !any; ++d) any = descriptions[d] === 1;
      if (!any) labels[l] = -1;
    }
  }

  // Returns whether tile row `r` may hold marked samples.
  rowTaken(r) {
    return this.rows === null || this.rows[r] === 1;
  }

  // Returns whether sample `i` of label `l` is marked, when its tile's row
  // is taken (see rowTaken).
  isMarked(i, l) {
    if (this.labels === null || this.labels[l] < 0) return false;
    return this.descriptions === null || this.descriptions[this.page.samples.labels.first[l] + this.page.samples.variant[i]] === 1;
  }

  // Returns the marked step `key` as markLabels takes it: [phase column,
  // epoch, kind, work number (-1 for any, -2 for none the page has)].
  wantedStep(key) {
    const { phase, epoch, kind, work } = parseStepKey(key);
    const number = work === '' ? -1 : this.page.samples.works().numberOf.get(work) ?? -2;
    return [this.page.model.columnOfPhase.get(phase) ?? -1, epoch, kind, number];
  }

  // Returns the glance cell column of each label's samples where both the
  // search and the marked step take them, -1 where not: each of `texts`
  // ({field, matches}) flags the texts a filter finds in the label's
  // `field` (its operation, its kernel, or either for "any"); each of
  // `phases` the ranges of phases a filter takes; `wanted` is the marked
  // step's phase column, epoch, kind and work (null: none).
  markLabels(texts, phases, wanted) {
    const { column, epoch, kind, operation, kernel } = this.page.samples.labels;
    const phaseOf = this.page.model.phases;
    const takesPhase = new Uint8Array(phaseOf.length);
    phaseOf.forEach((p, c) => { takesPhase[c] = phases.every((ranges) => inRanges(ranges, p)) ? 1 : 0; });
    const works = wanted === null ? null : this.page.samples.works().work;
    const { xOfColumn, grid } = this.page.glance;
    const labels = column.length;
    const Marked = grid.columns + 1 < 32768 ? Int16Array : Int32Array;
    if (!(this.labelArray instanceof Marked) || this.labelArray.length !== labels) this.labelArray = new Marked(labels);
    const out = this.labelArray;
    for (let l = 0; l < labels; ++l) {
      let found = takesPhase[column[l]] === 1;
      for (let k = 0; k < texts.length && found; ++k) {
        const { field, matches } = texts[k];
        found = (field !== 'kernel' && matches[operation[l]] === 1) || (field !== 'step' && matches[kernel[l]] === 1);
      }
      const inStep = wanted === null || (column[l] === wanted[0] && epoch[l] === wanted[1] && kind[l] === wanted[2] &&
                                         (wanted[3] === -1 || works[l] === wanted[3]));
      out[l] = found && inStep ? xOfColumn[column[l]] : -1;
    }
    return out;
  }

  // Returns the marked samples of physical tiles `tiles` in time order (see
  // inTimeOrder), kept until the marks or the tiles change.
  onTiles(tiles) {
    const key = `${this.generation}|${tiles.join(',')}`;
    if (this.walk?.key === key) return this.walk.order;
    const { model, samples } = this.page;
    const rows = tiles.map((t) => model.rowOf.get(t)).filter((r) => r !== undefined && this.rowTaken(r));
    const order = this.labels === null || this.samples === 0 ? new Int32Array(0)
      : inTimeOrder(rows, model.tileFirst, (i) => samples.startOf(i), (i) => this.isMarked(i, samples.labelOf(i)));
    this.walk = { key, order };
    return order;
  }

  // Returns the marked samples as CSV: each one's tile, its place in the
  // tile's list, phase, epoch, kind, name, kernel, start and cycles; at
  // most `most` of them.
  csv(most = 1000000) {
    const { model, samples } = this.page;
    const { texts, kinds, phases, tileFirst, physical, toMicroseconds } = model;
    const { column, epoch, kind, operation, kernel } = samples.labels;
    const rows = [];
    for (let r = 0; r < model.tileCount && rows.length < most; ++r) {
      if (!this.rowTaken(r)) continue;
      for (let i = tileFirst[r]; i < tileFirst[r + 1] && rows.length < most; ++i) {
        const l = samples.labelOf(i);
        if (!this.isMarked(i, l)) continue;
        rows.push([physical[r], i - tileFirst[r], phases[column[l]], epoch[l], kinds[kind[l]], texts[operation[l]],
                   texts[kernel[l]], toMicroseconds(samples.startOf(i)).toFixed(3), samples.cycles[i]]);
      }
    }
    return csvText(['physical tile', 'step', 'phase', 'epoch', 'kind', 'name', 'kernel', 'start (µs)', 'cycles'], rows);
  }

  // Returns what markSamples does for a search that decides sample by
  // sample (isMarked): slower, and only for a metadata search.
  markSamplesOneByOne(cellCount) {
    if (this.cellArray === null || this.cellArray.length !== cellCount) this.cellArray = new Uint8Array(cellCount);
    else this.cellArray.fill(0);
    const cells = this.cellArray;
    const { tileCount, tileFirst } = this.page.model;
    const { yOfRow, stride } = this.page.glance;
    const samples = this.page.samples;
    let count = 0;
    let tiles = 0;
    for (let r = 0; r < tileCount; ++r) {
      if (!this.rowTaken(r)) continue;
      let here = 0;
      for (let i = tileFirst[r]; i < tileFirst[r + 1]; ++i) {
        const l = samples.labelOf(i);
        if (!this.isMarked(i, l)) continue;
        ++here;
        cells[yOfRow[r] * stride + this.labels[l]] = 1;
      }
      if (here > 0) {
        count += here;
        ++tiles;
      }
    }
    return { cells, samples: count, tiles };
  }

  // Returns the count of samples that `mark` marks (the glance cell column
  // of each label, -1 for none), the tiles they lie on, and the pixel cells
  // of the glance that hold them (rows of glance.stride cells): one pass
  // over the samples' labels in order.
  markSamples(mark, cellCount) {
    if (this.cellArray === null || this.cellArray.length !== cellCount) this.cellArray = new Uint8Array(cellCount);
    else this.cellArray.fill(0);
    const cells = this.cellArray;
    const { tileCount, tileFirst } = this.page.model;
    const { yOfRow, stride } = this.page.glance;
    const label = this.page.samples.label;
    const { base: lows, rise, spread } = label;
    let samples = 0;
    let tiles = 0;
    for (let r = 0; r < tileCount; ++r) {
      if (!this.rowTaken(r)) continue;
      const base = yOfRow[r] * stride;
      const end = tileFirst[r + 1];
      let here = 0;
      // Block by block of the labels' rising column.
      for (let i = tileFirst[r]; i < end;) {
        const b = i >>> 4; // i / RISE_BLOCK
        const stop = Math.min(end, (b + 1) * RISE_BLOCK);
        if (spread[b] === 0) {
          const low = lows[b];
          for (; i < stop; ++i) {
            const x = mark[low + rise[i]];
            if (x >= 0) {
              ++here;
              cells[base + x] = 1;
            }
          }
        } else {
          const whole = label.whole.get(b);
          for (; i < stop; ++i) {
            const x = mark[whole[i & 15]];
            if (x >= 0) {
              ++here;
              cells[base + x] = 1;
            }
          }
        }
      }
      if (here > 0) {
        samples += here;
        ++tiles;
      }
    }
    return { cells, samples, tiles };
  }
}
