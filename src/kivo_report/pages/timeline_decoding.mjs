// Decoding of the timeline page's three parts of bytes, written by
// timeline_page.cpp:
// - the glance: the phases, each tile's cycles in each phase, the phases'
//   extents on the card, their median tiles' cycles and slowest tiles;
// - the step descriptions: records of the fields that differ from the
//   record before, every so many written whole (the page's data gives the
//   flags and limits as "format");
// - the samples: each one's description, cycles and gap after the sample
//   before it, as three columns over every tile.
// Every function here works on bytes alone, so that node's test runner
// checks them against what the C++ side wrote.

import {
  NumberReader, NumberStream, bitSet, narrowestArray, popcount, popcount32, storeWidening, unzigzag,
} from './page_bytes.mjs';

// Returns the glance of `tileCount` tiles and `phaseCount` phases read from
// `bytes`: the phases ascending, each tile's cycles in each phase row by row,
// each phase's begin and end on the card, its median tile's cycles and its
// slowest tile's row (-1 when no tile has samples in it).
export function decodeGlance(bytes, tileCount, phaseCount) {
  const read = new NumberReader(bytes);
  let phase = 0;
  const phases = read.fill(new Uint32Array(phaseCount), (v) => (phase += v));
  const phaseCycles = read.fill(new Uint16Array(tileCount * phaseCount));
  let begin = 0;
  const phaseBegin = read.fill(new Float64Array(phaseCount), (v) => (begin += unzigzag(v)));
  const phaseEnd = read.fill(new Float64Array(phaseCount), (v, c) => phaseBegin[c] + v);
  const median = read.fill(new Float64Array(phaseCount));
  const slowestRow = read.fill(new Int32Array(phaseCount), (v) => (v < tileCount ? v : -1));
  return { phases, phaseCycles, phaseBegin, phaseEnd, median, slowestRow };
}

// The fields a record of flags `flags` gives, in the order they follow it.
const FIELD_FLAGS = ['phaseChanges', 'epochChanges', 'kindChanges', 'operationChanges', 'kernelChanges'];

// Returns the labels of the `descriptionCount` description records of
// `bytes`: a label is a run of descriptions alike in all but their metadata
// (one operation of one step, on however many tiles), `labelCount` of them.
// Gives each label's phase column (by `columnOfPhase`, a Map), epoch, kind,
// operation and kernel (text indexes), where each label's descriptions
// begin (and the count at the end), and where every whole record begins.
export function decodeDescriptions(bytes, format, descriptionCount, labelCount, columnOfPhase, textCount) {
  const D = descriptionCount;
  const L = labelCount;
  const every = format.wholeEvery;
  const labels = {
    column: narrowestArray(columnOfPhase.size, L),
    epoch: new Uint8Array(L),
    kind: new Uint8Array(L),
    operation: narrowestArray(textCount, L),
    kernel: narrowestArray(textCount, L),
    first: narrowestArray(D, L + 1),
    wholeAt: new Uint32Array(Math.ceil(D / every)),
  };
  const read = new NumberReader(bytes);
  let phase = 0;
  let epoch = 0;
  let kind = 0;
  let operation = 0;
  let kernel = 0;
  let l = -1;
  for (let d = 0; d < D; ++d) {
    if (d % every === 0) labels.wholeAt[d / every] = read.at;
    // A whole record repeats fields that may not have changed.
    const flags = read.next();
    let differs = d === 0;
    if (flags & format.phaseChanges) { const v = phase + unzigzag(read.next()); differs ||= v !== phase; phase = v; }
    if (flags & format.epochChanges) { const v = read.next(); differs ||= v !== epoch; epoch = v; }
    if (flags & format.kindChanges) { const v = read.next(); differs ||= v !== kind; kind = v; }
    if (flags & format.operationChanges) { const v = read.next(); differs ||= v !== operation; operation = v; }
    if (flags & format.kernelChanges) { const v = read.next(); differs ||= v !== kernel; kernel = v; }
    if (flags & format.wholeList) {
      read.skip(2 * read.next());
    } else if (flags & format.someValuesChange) {
      read.skip(popcount(read.next()));
    }
    if (differs) {
      ++l;
      labels.column[l] = columnOfPhase.get(phase);
      labels.epoch = storeWidening(labels.epoch, l, epoch);
      labels.kind[l] = kind;
      labels.operation[l] = operation;
      labels.kernel[l] = kernel;
      labels.first[l] = d;
    }
  }
  labels.first[L] = D;
  return labels;
}

// Reads one record's metadata from `read` into `list` (pairs of name and
// value text indexes) and returns its length in entries; `length` is the
// length of the list before.
function readMetadata(read, format, flags, list, length) {
  if (flags & format.wholeList) {
    const n = read.next();
    list.length = 0;
    for (let k = 0; k < 2 * n; ++k) list.push(read.next());
    return n;
  }
  if (flags & format.someValuesChange) {
    const changed = read.next();
    for (let k = 0; k < length; ++k) if (bitSet(changed, k)) list[2 * k + 1] = read.next();
  }
  return length;
}

// Returns the metadata of description `d` as [name, value] pairs of text
// indexes, replayed from the whole record at or before it.
export function descriptionMetadata(bytes, format, wholeAt, d) {
  const every = format.wholeEvery;
  const first = d - (d % every);
  const read = new NumberReader(bytes, wholeAt[first / every]);
  const list = [];
  let length = 0;
  for (let e = first; e <= d; ++e) {
    const flags = read.next();
    for (const field of FIELD_FLAGS) if (flags & format[field]) read.next();
    length = readMetadata(read, format, flags, list, length);
  }
  const entries = [];
  for (let k = 0; k < length; ++k) entries.push([list[2 * k], list[2 * k + 1]]);
  return entries;
}

// Returns 1 for each of the `count` descriptions of `bytes` with a metadata
// entry that `matches(name, value)` (text indexes) takes, 0 for the others:
// one pass over every record.
export function descriptionsWith(bytes, format, count, matches) {
  const found = new Uint8Array(count);
  const read = new NumberReader(bytes);
  const list = [];
  let length = 0;
  for (let d = 0; d < count; ++d) {
    const flags = read.next();
    for (const field of FIELD_FLAGS) if (flags & format[field]) read.next();
    length = readMetadata(read, format, flags, list, length);
    for (let k = 0; k < length; ++k) {
      if (matches(list[2 * k], list[2 * k + 1])) {
        found[d] = 1;
        break;
      }
    }
  }
  return found;
}

// Returns a function that gives the label of description d, by rank: a bit
// for each description that begins a label (`first`, the labels' first
// descriptions and the count at the end), and the count of such bits before
// each word of 32.
export function labelRanks(first) {
  const D = first[first.length - 1];
  const bits = new Int32Array(Math.ceil(D / 32));
  for (let l = 0; l + 1 < first.length; ++l) bits[first[l] >>> 5] |= 1 << (first[l] & 31);
  const before = new Uint32Array(bits.length);
  for (let w = 1; w < bits.length; ++w) before[w] = before[w - 1] + popcount32(bits[w - 1]);
  // The labels that begin at or before description d, less one.
  return (d) => before[d >>> 5] + popcount32(bits[d >>> 5] & (0xFFFFFFFF >>> (31 - (d & 31)))) - 1;
}

// Samples in one block of a rising column.
export const RISE_BLOCK = 16;

// A column of numbers below 2^32 that rise slowly along each tile, kept as
// a base per block of RISE_BLOCK numbers and each number's rise over it in
// 16 bits: half the room of whole numbers. A block whose numbers spread
// further (as across the end of a tile) keeps them whole. Filled in order
// by push().
export class RisingColumn {
  constructor(count) {
    const blocks = Math.ceil(count / RISE_BLOCK);
    this.count = count;
    this.base = new Uint32Array(blocks);
    this.rise = new Uint16Array(count);
    // 1 for each block whose numbers `whole` holds.
    this.spread = new Uint8Array(blocks);
    this.whole = new Map();
    this.pending = new Float64Array(RISE_BLOCK);
    this.length = 0;
  }

  // Appends `value`.
  push(value) {
    this.pending[this.length % RISE_BLOCK] = value;
    ++this.length;
    if (this.length % RISE_BLOCK === 0 || this.length === this.count) this.closeBlock();
  }

  // Keeps the numbers of the block just filled.
  closeBlock() {
    const from = this.length - ((this.length - 1) % RISE_BLOCK) - 1;
    const values = this.pending.subarray(0, this.length - from);
    let low = values[0];
    let high = values[0];
    for (const v of values) { low = Math.min(low, v); high = Math.max(high, v); }
    const b = from / RISE_BLOCK;
    if (high - low < 65536 && low >= 0 && high < 4294967296) {
      this.base[b] = low;
      for (let k = 0; k < values.length; ++k) this.rise[from + k] = values[k] - low;
    } else {
      this.spread[b] = 1;
      this.whole.set(b, values.slice());
    }
  }

  // Returns number `i`.
  at(i) {
    const b = i >>> 4; // i / RISE_BLOCK
    return this.spread[b] === 0 ? this.base[b] + this.rise[i] : this.whole.get(b)[i & 15];
  }
}

// Reads the samples' three columns over every tile from their numbers as
// they come, piece by piece (see NumberStream), so that the page never
// holds the part whole: each sample's description as a difference from
// the tile's sample before (kept as its label, a rising column, and its
// variant: its description is labels.first[label] + variant), its cycles,
// and its gap after the end of the tile's sample before (kept as its start
// in cycles from the card's origin, a rising column). `tileFirst` gives
// each tile's first sample and the count at the end; `labels` are the
// descriptions' labels as decodeDescriptions gives them.
export class SampleReader {
  constructor(tileFirst, labels) {
    const count = tileFirst[tileFirst.length - 1];
    const first = labels.first;
    let most = 0;
    for (let l = 0; l + 1 < first.length; ++l) most = Math.max(most, first[l + 1] - first[l] - 1);
    this.tileFirst = tileFirst;
    this.first = first;
    this.count = count;
    this.labelOfDescription = labelRanks(first);
    this.label = new RisingColumn(count);
    this.variant = narrowestArray(most, count);
    this.cycles = new Uint16Array(count);
    this.start = new RisingColumn(count);
    this.longest = new Float64Array(tileFirst.length - 1);
    // The column and sample the next number is of, the sample's tile, the
    // description or the end of the tile's sample before; numbers past the
    // last column.
    this.column = 0;
    this.i = 0;
    this.row = 0;
    this.at = 0;
    this.extra = 0;
    this.take = (v) => this.put(v);
  }

  // Takes the next number of the part.
  put(v) {
    const i = this.i;
    if (this.column >= 3 || this.count === 0) {
      ++this.extra;
      return;
    }
    if (this.column !== 1) {
      // A tile's first sample counts from zero.
      while (i >= this.tileFirst[this.row + 1]) { ++this.row; this.at = 0; }
    }
    if (this.column === 0) {
      const d = (this.at += unzigzag(v));
      const l = this.labelOfDescription(d);
      this.label.push(l);
      this.variant[i] = d - this.first[l];
    } else if (this.column === 1) {
      this.cycles[i] = v;
      if (this.cycles[i] !== v) this.cycles = storeWidening(this.cycles, i, v);
    } else {
      const start = (this.at += unzigzag(v));
      this.start.push(start);
      this.at += this.cycles[i];
      if (this.cycles[i] > this.longest[this.row]) this.longest[this.row] = this.cycles[i];
    }
    if (++this.i >= this.count) {
      ++this.column;
      this.i = 0;
      this.row = 0;
      this.at = 0;
    }
  }

  // Returns the columns once every number has come. Throws when the part
  // held fewer or more numbers than the samples take, or ended inside one.
  finish(stream) {
    const cut = stream !== undefined && !stream.atBoundary();
    if ((this.count > 0 && this.column < 3) || this.extra > 0 || cut) {
      const got = this.column * this.count + this.i + this.extra;
      throw new Error(`the page's samples take ${3 * this.count} numbers, but the part holds ${got}` +
                      (cut ? ' and a cut one' : ''));
    }
    const { label, variant, cycles, start, longest } = this;
    return { label, variant, cycles, start, longest };
  }
}

// Returns the samples' columns read from `bytes`, the part whole, as
// SampleReader gives them.
export function decodeSamples(bytes, tileFirst, labels) {
  const reader = new SampleReader(tileFirst, labels);
  const stream = new NumberStream(reader.take);
  stream.push(bytes);
  return reader.finish(stream);
}
