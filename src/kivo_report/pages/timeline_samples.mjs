// The timeline page's samples once decoded, and what the page asks of
// them: each sample's label, start, cycles and description, a tile's
// samples of a phase, the first sample in view. Pure: no document, so that
// node imports it.

import { workKey } from './timeline_state.mjs';
import { descriptionMetadata } from './timeline_decoding.mjs';

// Every sample of the report as columns. A label is a run of descriptions
// alike in all but their metadata: one operation of one step, on however
// many tiles. Each sample keeps its label and which of the label's
// descriptions is its own; the search decides once per label and walks the
// samples' labels in order, and only a hover looks up a description.
export class TimelineSamples {
  constructor(model, stepBytes, labels, columns) {
    this.model = model;
    // The description records, kept for their metadata.
    this.stepBytes = stepBytes;
    // Per label: its phase column, epoch, kind, operation and kernel, its
    // first description (and the count at the end), where whole records begin.
    this.labels = labels;
    // Per sample: its label (a rising column), its variant (its
    // description is labels.first[label] + variant), its cycles, its start
    // in cycles from the card's origin (a rising column); per tile its
    // longest sample.
    Object.assign(this, columns);
    this.workTable = null;
  }

  // Returns each label's work as a number, made when first asked for: its
  // kernel's text number, or for a label without a kernel the texts' count
  // plus the number of its masked operation name (see workKey); and the
  // number of each work key.
  works() {
    if (this.workTable) return this.workTable;
    const { texts } = this.model;
    const ids = new Map();
    const maskedOf = new Int32Array(texts.length).fill(-1);
    const numberOf = new Map();
    texts.forEach((text, t) => { if (text) numberOf.set(workKey(text, ''), t); });
    const { kernel, operation } = this.labels;
    const work = new Uint32Array(kernel.length);
    for (let l = 0; l < kernel.length; ++l) {
      if (texts[kernel[l]]) {
        work[l] = kernel[l];
        continue;
      }
      const op = operation[l];
      if (maskedOf[op] < 0) {
        const key = workKey('', texts[op]);
        if (!ids.has(key)) ids.set(key, texts.length + ids.size);
        maskedOf[op] = ids.get(key);
        numberOf.set(key, maskedOf[op]);
      }
      work[l] = maskedOf[op];
    }
    this.workTable = { work, numberOf };
    return this.workTable;
  }

  // Returns the work key of label `l` (see workKey).
  workKeyOf(l) {
    const { texts } = this.model;
    return workKey(texts[this.labels.kernel[l]], texts[this.labels.operation[l]]);
  }

  // Returns the label of sample `i`.
  labelOf(i) {
    return this.label.at(i);
  }

  // Returns the start of sample `i` in cycles from the card's origin.
  startOf(i) {
    return this.start.at(i);
  }

  // Returns the description of sample `i`.
  descriptionOf(i) {
    return this.labels.first[this.label.at(i)] + this.variant[i];
  }

  // Returns the metadata of description `d` as [name, value] texts.
  metadataOf(d) {
    const texts = this.model.texts;
    return descriptionMetadata(this.stepBytes, this.model.data.format, this.labels.wholeAt, d)
      .map(([name, value]) => [texts[name], texts[value]]);
  }

  // Returns the row of the tile that sample `i` belongs to.
  rowOfSample(i) {
    const { tileFirst, tileCount } = this.model;
    let lo = 0;
    let hi = tileCount;
    while (hi - lo > 1) { const mid = (lo + hi) >>> 1; if (tileFirst[mid] <= i) lo = mid; else hi = mid; }
    return lo;
  }

  // Returns the first sample of row `r` that ends at or after cycle `c`, or
  // the row's end.
  firstVisible(r, c) {
    const { tileFirst } = this.model;
    let lo = tileFirst[r];
    let hi = tileFirst[r + 1];
    const from = c - this.longest[r];
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.startOf(mid) < from) lo = mid + 1; else hi = mid;
    }
    while (lo < tileFirst[r + 1] && this.startOf(lo) + this.cycles[lo] < c) ++lo;
    return lo;
  }

  // Returns [first start, last end] in cycles of row `row`'s samples of
  // `phase`, or null when it has none. A tile's samples run in phase order.
  phaseSpan(row, phase) {
    const { tileFirst, columnOfPhase } = this.model;
    const column = columnOfPhase.get(phase);
    if (column === undefined) return null;
    const labelColumn = this.labels.column;
    let lo = tileFirst[row];
    let hi = tileFirst[row + 1];
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (labelColumn[this.labelOf(mid)] < column) lo = mid + 1; else hi = mid;
    }
    if (lo === tileFirst[row + 1] || labelColumn[this.labelOf(lo)] !== column) return null;
    let end = this.startOf(lo) + this.cycles[lo];
    for (let i = lo + 1; i < tileFirst[row + 1] && labelColumn[this.labelOf(i)] === column; ++i) {
      end = Math.max(end, this.startOf(i) + this.cycles[i]);
    }
    return [this.startOf(lo), end];
  }

  // Returns the slowest sample of tile row `row` in phase column `column`
  // with `epoch`, `kind` and work number `work` (-1 for any), the first
  // among equals, or -1 for none.
  slowestOf(row, column, epoch, kind, work = -1) {
    const { tileFirst } = this.model;
    const labels = this.labels;
    const works = work < 0 ? null : this.works().work;
    let best = -1;
    for (let i = tileFirst[row]; i < tileFirst[row + 1]; ++i) {
      const l = this.labelOf(i);
      if (labels.column[l] !== column || labels.epoch[l] !== epoch || labels.kind[l] !== kind) continue;
      if (works !== null && works[l] !== work) continue;
      if (best < 0 || this.cycles[i] > this.cycles[best]) best = i;
    }
    return best;
  }

  // Returns the lines that describe sample `i` for a tooltip; `median`,
  // when given, is the median cycles of the samples of its step across the
  // card, which the sample is set against.
  describe(i, median = 0) {
    const { texts, kinds, phases, tileFirst, toMicroseconds, tileName } = this.model;
    const l = this.labelOf(i);
    const r = this.rowOfSample(i);
    const { operation, kernel, kind, column, epoch } = this.labels;
    const cycles = this.cycles[i];
    const lines = [texts[operation[l]],
                   `${tileName(r)}, step ${i - tileFirst[r]}`,
                   `kind ${kinds[kind[l]]}${texts[kernel[l]] ? `, kernel ${texts[kernel[l]]}` : ''}`,
                   `phase ${phases[column[l]]}, epoch ${epoch[l]}`,
                   `${cycles} cycles (${toMicroseconds(cycles).toFixed(3)} µs) from ${toMicroseconds(this.startOf(i)).toFixed(3)} ` +
                   `to ${toMicroseconds(this.startOf(i) + cycles).toFixed(3)} µs`];
    if (median > 0) lines.push(`${(cycles / median).toFixed(2)}x the step's median of ${median} cycles across tiles`);
    for (const [name, value] of this.metadataOf(this.descriptionOf(i))) lines.push(`${name} = ${value}`);
    return lines.join('\n');
  }
}
