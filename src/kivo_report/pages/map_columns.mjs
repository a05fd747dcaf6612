// The memory map page's regions as columns: one typed array per field over
// every region, tile after tile, decoded from the bytes of the page's one
// part as memory_map_page.cpp writes them, and what the columns say about a
// region (its tile, its name, its tensor, whether it is live at a phase).
// Everything here works on the page's JSON data and bytes alone, with no
// document, so that node's test runner checks it.

import { NumberReader, narrowestArray, unzigzag } from './page_bytes.mjs';

// Returns where each tile's regions begin in the columns, from the region
// counts of the page's tiles ([logical, physical, regions, runtime end]),
// with the count of every region after the last tile's.
export function tileStarts(tiles) {
  const first = new Uint32Array(tiles.length + 1);
  for (let t = 0; t < tiles.length; ++t) first[t + 1] = first[t] + tiles[t][2];
  return first;
}

// Returns a map from each logical tile number to the tile's index in the
// page's tiles.
export function tileIndexes(tiles) {
  const byLogical = new Map();
  tiles.forEach((t, index) => byLogical.set(t[0], index));
  return byLogical;
}

// Returns the columns of the page's regions read from `bytes`, the page's
// one part: `first` (tileStarts), `total` regions, and for each region its
// address, size, category and name (indexes into the data's tables), its
// tensor number plus one (0 for none) and its lifetime [liveFrom,
// liveUntil) in phases. Each column is in the narrowest array that holds
// its largest number (the data's `most` gives them). Throws when the data
// lacks its format or the bytes do not hold the columns exactly.
export function decodeColumns(data, bytes) {
  const format = data.format;
  if (!format || typeof format.tensorMark !== 'string' || !Number.isFinite(format.mostShownPhase)) {
    throw new Error("the page's data does not say how its columns are written (format)");
  }
  const first = tileStarts(data.tiles);
  const tileCount = data.tiles.length;
  const total = first[tileCount];
  const most = data.most || {};
  const read = new NumberReader(bytes);
  // Addresses are signed differences within each tile, the sign in the
  // lowest bit; a tile's first region counts from zero.
  const address = new Uint32Array(total);
  for (let t = 0; t < tileCount; ++t) {
    let at = 0;
    for (let i = first[t]; i < first[t + 1]; ++i) address[i] = at += unzigzag(read.next());
  }
  const size = read.fill(narrowestArray(most.size, total));
  const category = read.fill(new Uint8Array(total));
  const nameId = read.fill(narrowestArray(data.names.length, total));
  const tensorPlusOne = read.fill(narrowestArray(most.tensor, total));
  // Phases past the format's most shown phase are shown as that.
  const shown = format.mostShownPhase;
  const liveFrom = read.fill(narrowestArray(most.live, total), (v) => Math.min(v, shown));
  // Lifetime ends are stored as signed lengths after the start; an end
  // before zero is zero.
  const liveUntil = read.fill(narrowestArray(most.live, total),
                              (v, i) => Math.max(0, Math.min(liveFrom[i] + unzigzag(v), shown)));
  if (read.at !== bytes.length) {
    throw new Error(`the page's columns of ${total} regions take ${read.at} bytes, but the part has ${bytes.length}`);
  }
  return { first, total, address, size, category, nameId, tensorPlusOne, liveFrom, liveUntil };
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
    tile: data.tiles[t][0], physical: data.tiles[t][1], address: columns.address[i], size: columns.size[i],
    category: data.categories[columns.category[i]], name: regionName(data, columns, i),
    tensor: tensorOf(columns, i), liveFrom: columns.liveFrom[i], liveUntil: columns.liveUntil[i],
  };
}

// Returns an address as the page writes it: 0x and hex digits.
export const hex = (n) => '0x' + n.toString(16);
