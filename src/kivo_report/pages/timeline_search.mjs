// The timeline page's search and marked step: which samples they mark, how
// many and on how many tiles, and the glance's pixel cells that hold them.
// The search decides once per label and walks the samples' labels in order.

import { csvText } from './page_export.mjs';
import { RISE_BLOCK, descriptionsWith } from './timeline_decoding.mjs';
import { parseStepKey } from './timeline_state.mjs';

// The fields a search may name with a prefix ("kernel:gemm"), and what it
// looks at without one.
export const SEARCH_FIELDS = { step: 'step name', kernel: 'kernel', meta: 'a metadata value', any: 'step name or kernel' };

// Returns the search that `text` asks for: the field ("any" without a
// prefix), the text to find in lower case, and whether the whole text must
// equal it (when given in double quotes) rather than hold it.
export function parseQuery(text) {
  let rest = text.trim();
  let field = 'any';
  const prefix = /^([a-z]+):\s*/i.exec(rest);
  if (prefix && prefix[1].toLowerCase() in SEARCH_FIELDS) {
    field = prefix[1].toLowerCase();
    rest = rest.slice(prefix[0].length);
  }
  // A metadata search may name the entry: meta:layer=3.
  let name = null;
  const named = field === 'meta' ? /^([^="]+)=(.*)$/.exec(rest) : null;
  if (named) {
    name = named[1].trim().toLowerCase();
    rest = named[2];
  }
  const quoted = /^"(.*)"$/.exec(rest);
  return { field, name, text: (quoted ? quoted[1] : rest).toLowerCase(), exact: quoted !== null };
}

// Returns the search `query` (as parseQuery gives it) said in words.
export function describeQuery(query) {
  const field = query.name === null ? SEARCH_FIELDS[query.field] : `metadata ${query.name}`;
  return `${field} ${query.exact ? 'is' : 'holds'} "${query.text}"`;
}

// Returns 1 for each of `lowerTexts` (texts in lower case) that the search
// `query` finds, and 0 for the others.
export function textMatches(lowerTexts, query) {
  const { text, exact } = typeof query === 'string' ? parseQuery(query) : query;
  const matches = new Uint8Array(lowerTexts.length);
  lowerTexts.forEach((lower, k) => { if (exact ? lower === text : lower.includes(text)) matches[k] = 1; });
  return matches;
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
    this.samples = 0;
    this.tiles = 0;
    // The arrays the marks are made in, kept from one search to the next.
    this.labelArray = null;
    this.cellArray = null;
  }

  // Computes the marks of the page's search and marked step; `times` gets
  // how long the labels and the samples took, in milliseconds.
  compute(times = {}) {
    const { state, samples, glance, model } = this.page;
    this.cells = null;
    glance.stale = true;
    this.labels = null;
    this.descriptions = null;
    this.samples = 0;
    this.tiles = 0;
    if (!samples || (!state.query && !state.step)) return;
    const wanted = state.step ? this.wantedStep(state.step) : null;
    let t0 = performance.now();
    const query = state.query ? parseQuery(state.query) : null;
    const matches = query ? textMatches(model.lowerTexts, query) : null;
    // A metadata search decides by description: its labels are those with
    // any description it finds, and each sample is looked at on its own.
    this.descriptions = query?.field === 'meta' ? this.metadataMatches(query, matches) : null;
    this.labels = this.markLabels(this.descriptions === null ? matches : null, query?.field ?? 'any', wanted);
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

  // Returns whether sample `i` of label `l` is marked.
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
  // search and the marked step take them, -1 where not: `matches` flags the
  // texts the search finds (null: no search) in the label's `field` (its
  // operation, its kernel, or either for "any"), `wanted` is the marked
  // step's phase column, epoch, kind and work (null: none).
  markLabels(matches, field, wanted) {
    const { column, epoch, kind, operation, kernel } = this.page.samples.labels;
    const works = wanted === null ? null : this.page.samples.works().work;
    const { xOfColumn, grid } = this.page.glance;
    const labels = column.length;
    const Marked = grid.columns + 1 < 32768 ? Int16Array : Int32Array;
    if (!(this.labelArray instanceof Marked) || this.labelArray.length !== labels) this.labelArray = new Marked(labels);
    const out = this.labelArray;
    for (let l = 0; l < labels; ++l) {
      const found = matches === null || (field !== 'kernel' && matches[operation[l]] === 1) ||
                    (field !== 'step' && matches[kernel[l]] === 1);
      const inStep = wanted === null || (column[l] === wanted[0] && epoch[l] === wanted[1] && kind[l] === wanted[2] &&
                                         (wanted[3] === -1 || works[l] === wanted[3]));
      out[l] = found && inStep ? xOfColumn[column[l]] : -1;
    }
    return out;
  }

  // Returns the next marked sample after sample `from` in the report's
  // order (tile by tile, each in time order), or the one before it when
  // `step` is -1, going round at the ends; -1 when nothing is marked.
  nextMatch(from, step) {
    const { labels } = this;
    const samples = this.page.samples;
    const count = this.page.model.sampleCount;
    if (labels === null || this.samples === 0 || count === 0) return -1;
    let i = from;
    for (let k = 0; k < count; ++k) {
      i = (i + step + count) % count;
      if (this.isMarked(i, samples.labelOf(i))) return i;
    }
    return -1;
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
