// The memory map page's regions as columns: one typed array per field over
// every region, tile after tile, decoded from the bytes of the page's one
// part as memory_map_page.cpp writes them, and what the columns say about a
// region (its tile, its name, its tensor, whether it is live at a phase).
// Everything here works on the page's JSON data and bytes alone, with no
// document, so that node's test runner checks it.

import { NumberStream, narrowestArray, storeWidening, unzigzag } from './page_bytes.mjs';
import { columnsOf } from './page_data.mjs';

// Returns the page's tiles, each row of the data's "tiles" read by the
// names its format gives its columns: {logical, physical, regions (their
// count), runtimeEnd}.
export function namedTiles(data) {
  const names = ['logical', 'physical', 'regions', 'runtimeEnd'];
  const columns = columnsOf(data.format, 'tiles', names);
  return data.tiles.map((row) => Object.fromEntries(names.map((name) => [name, row[columns[name]]])));
}

// Returns where each tile's regions begin in the columns, from the region
// counts of the page's tiles (as namedTiles gives them), with the count of
// every region after the last tile's.
export function tileStarts(tiles) {
  const first = new Uint32Array(tiles.length + 1);
  for (let t = 0; t < tiles.length; ++t) first[t + 1] = first[t] + tiles[t].regions;
  return first;
}

// Returns a map from each logical tile number to the tile's index in the
// page's tiles.
export function tileIndexes(tiles) {
  const byLogical = new Map();
  tiles.forEach((t, index) => byLogical.set(t.logical, index));
  return byLogical;
}

// Reads the columns of the page's regions from the numbers of the page's
// one part as they come, piece by piece (see NumberStream), so that the
// page never holds the part's bytes whole: `first` (tileStarts), `total`
// regions, and for each region its address, size, category and name
// (indexes into the data's tables), its tensor number plus one (0 for none)
// and its lifetime [liveFrom, liveUntil) in phases. Each column is in the
// narrowest array that holds its largest number (the data's `most` gives
// them), widened should a number not fit.
export class ColumnReader {
  // Throws when the data lacks its format.
  constructor(data) {
    const format = data.format;
    if (!format || typeof format.tensorMark !== 'string' || !Number.isFinite(format.mostShownPhase)) {
      throw new Error("the page's data does not say how its columns are written (format)");
    }
    this.shown = format.mostShownPhase;
    this.first = tileStarts(data.tiles);
    this.total = this.first[data.tiles.length];
    const most = data.most || {};
    const total = this.total;
    // The columns in the order the part holds them.
    this.columns = [new Uint32Array(total), narrowestArray(most.size, total), new Uint8Array(total),
                    narrowestArray(data.names.length, total), narrowestArray(most.tensor, total),
                    narrowestArray(most.live, total), narrowestArray(most.live, total)];
    // The column and region the next number is of, the tile of the region,
    // and the address before it on the tile; numbers past the last column.
    this.column = 0;
    this.index = 0;
    this.tile = 0;
    this.lastAddress = 0;
    this.extra = 0;
    this.take = (v) => this.put(v);
  }

  // Takes the next number of the part.
  put(v) {
    if (this.column >= 7 || this.total === 0) {
      ++this.extra;
      return;
    }
    const i = this.index;
    let value = v;
    switch (this.column) {
      case 0:
        // Addresses are signed differences within each tile, the sign in
        // the lowest bit; a tile's first region counts from zero.
        while (i >= this.first[this.tile + 1]) { ++this.tile; this.lastAddress = 0; }
        value = this.lastAddress += unzigzag(v);
        break;
      // Phases past the format's most shown phase are shown as that.
      case 5: value = Math.min(v, this.shown); break;
      // Lifetime ends are stored as signed lengths after the start; an end
      // before zero is zero.
      case 6: value = Math.max(0, Math.min(this.columns[5][i] + unzigzag(v), this.shown)); break;
      default: break;
    }
    const column = this.columns[this.column];
    column[i] = value;
    if (column[i] !== value) this.columns[this.column] = storeWidening(column, i, value);
    if (++this.index >= this.total) {
      ++this.column;
      this.index = 0;
    }
  }

  // Returns the columns once every number has come. Throws when the part
  // held fewer or more numbers than the columns of the tiles take.
  finish(stream) {
    const wanted = 7 * this.total;
    const got = this.column * this.total + this.index + this.extra;
    if ((this.total > 0 && this.column < 7) || this.extra > 0 || (stream && !stream.atBoundary())) {
      throw new Error(`the page's columns of ${this.total} regions take ${wanted} numbers, but the part holds ${got}` +
                      (stream && !stream.atBoundary() ? ' and a cut one' : ''));
    }
    const [address, size, category, nameId, tensorPlusOne, liveFrom, liveUntil] = this.columns;
    return { first: this.first, total: this.total, address, size, category, nameId, tensorPlusOne, liveFrom, liveUntil };
  }
}

// Returns the columns of the page's regions read from `bytes`, the page's
// one part whole, as ColumnReader gives them.
export function decodeColumns(data, bytes) {
  const reader = new ColumnReader(data);
  const stream = new NumberStream(reader.take);
  stream.push(bytes);
  return reader.finish(stream);
}

// Returns the name of the page's tile `t` (its index in the data's tiles)
// as both pages give it: its physical number, its logical one beside it.
export function tileName(data, t) {
  return `tile ${data.tiles[t].physical} (logical ${data.tiles[t].logical})`;
}

// Returns whether region `i` is live at phase `p`.
export const isLive = (columns, i, p) => columns.liveFrom[i] <= p && p < columns.liveUntil[i];

// Returns the tensor number of region `i`, or null when it has none.
export const tensorOf = (columns, i) => (columns.tensorPlusOne[i] === 0 ? null : columns.tensorPlusOne[i] - 1);

// Returns the index of the tile that region `i` is on.
export function tileOf(columns, i) {
  const first = columns.first;
  let low = 0;
  let high = first.length - 2;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (first[mid] <= i) low = mid; else high = mid - 1;
  }
  return low;
}

// Returns the name of region `i`: a name may stand for many, and the
// format's tensor mark in it stands for the region's tensor number.
export function regionName(data, columns, i) {
  const name = data.names[columns.nameId[i]];
  const mark = data.format.tensorMark;
  return name.includes(mark) ? name.replace(mark, String(columns.tensorPlusOne[i] - 1)) : name;
}

// Returns region `i` as the page describes it: its tile (logical and
// physical), address, size, category, name, tensor (null for none) and
// lifetime.
export function describeRegion(data, columns, i) {
  const t = tileOf(columns, i);
  return {
    tile: data.tiles[t].logical, physical: data.tiles[t].physical, address: columns.address[i], size: columns.size[i],
    category: data.categories[columns.category[i]], name: regionName(data, columns, i),
    tensor: tensorOf(columns, i), liveFrom: columns.liveFrom[i], liveUntil: columns.liveUntil[i],
  };
}

// Returns an address as the page writes it: 0x and hex digits.
export const hex = (n) => '0x' + n.toString(16);

// Returns `bytes` as a share of a tile's memory of `memorySize` bytes, in
// words: "12.5% of the tile's 624 KiB".
export function shareOfTile(bytes, memorySize) {
  const share = (100 * bytes) / Math.max(1, memorySize);
  const digits = share > 0 && share < 0.1 ? 3 : 1;
  const size = memorySize % 1024 === 0 ? `${memorySize / 1024} KiB` : `${memorySize} bytes`;
  return `${share.toFixed(digits)}% of the tile's ${size}`;
}

// Returns the runtime and reserved areas of the page's tile `t` (its index
// in the data's tiles) as [start, end, name]: those of every tile, and the
// runtime's code up to its end.
export function fixedAreas(data, t) {
  const { runtimeEnd } = data.tiles[t];
  const areas = [[0x4c000, 0x4c018, 'reserved on every tile'], [0x50000, 0x58000, 'reserved on every tile']];
  if (runtimeEnd > 0x58000) areas.push([0x58000, runtimeEnd, 'the runtime\'s code']);
  return areas;
}

// Returns how many bytes of addresses the regions of tile `t` take in any
// phase, each address counted once however many regions take it in turn.
export function addressesTaken(columns, t) {
  const spans = [];
  for (let i = columns.first[t]; i < columns.first[t + 1]; ++i) spans.push([columns.address[i], columns.address[i] + columns.size[i]]);
  spans.sort((a, b) => a[0] - b[0]);
  let bytes = 0;
  let end = -Infinity;
  for (const [from, to] of spans) {
    if (to <= end) continue;
    bytes += to - Math.max(from, end);
    end = to;
  }
  return bytes;
}
