// Checks of the memory map page's decoding of its regions' columns and of
// the bytes in use worked out from them, on small pages written by hand:
// every byte below was worked out from the variable-length form the C++
// side writes (seven bits a byte, lowest group first, the high bit on every
// byte but a number's last; signed numbers with the sign in the lowest bit).
// Run with: node --test src/kivo_report/pages/
import test from 'node:test';
import assert from 'node:assert/strict';

import { ColumnReader, addressesTaken, decodeColumns, describeRegion, namedTiles, shareOfTile } from './map_columns.mjs';
import { NumberStream } from './page_bytes.mjs';
import { Usage, curvePeak } from './map_usage.mjs';

const MARK = '\x01';

// Returns the JSON data of a page whose tiles hold `counts` regions each.
function pageData(counts, { most = {}, mostShownPhase = 4294967295 } = {}) {
  return {
    phaseCount: 4, memoryBase: 0x4c000, memorySize: 0x1c000, most,
    format: { tensorMark: MARK, mostShownPhase },
    tiles: counts.map((n, t) => ({ logical: t, physical: 10 + t, regions: n, runtimeEnd: 0 })),
    categories: ['home', 'home_alias', 'exchange_staging'],
    names: ['weights', `tensor ${MARK} home`, 'scratch'],
  };
}

// Returns the bytes of the columns, written one after the other in the
// order the page reads them.
const bytesOf = (c) => Uint8Array.from([...c.address, ...c.size, ...c.category, ...c.name, ...c.tensor, ...c.from, ...c.until]);

// Hand-made numbers: 70000 = 4 * 128^2 + 34 * 128 + 112 (past 16 bits);
// 5e9 = 18 * 128^4 + 80 * 128^3 + 23 * 128^2 + 100 * 128 + 0 (past 32 bits).
const N70000 = [0xF0, 0xA2, 0x04];
const N5E9 = [0x80, 0xE4, 0x97, 0xD0, 0x12];

// Each case: the tiles' region counts, options of the data, the columns'
// bytes, and what the page must read from them (columns by name; tile,
// name and tensor as describeRegion gives them).
const CASES = [
  {
    name: 'addresses are signed differences that start again from zero on each tile',
    counts: [2, 1],
    // 0x4c000 -> 622592 = 38 * 128^2; 0x4b000 - 0x4c000 = -4096 -> 8191 =
    // 63 * 128 + 127; then the next tile from zero: 0x50000 -> 655360 = 40 * 128^2.
    columns: { address: [0x80, 0x80, 0x26, 0xFF, 0x3F, 0x80, 0x80, 0x28], size: [64, 64, 64], category: [0, 1, 2],
               name: [0, 0, 0], tensor: [0, 0, 0], from: [0, 0, 0], until: [2, 2, 2] },
    expect: { address: [0x4c000, 0x4b000, 0x50000], tile: [0, 0, 1], liveUntil: [1, 1, 1] },
  },
  {
    name: 'sizes past 16 and 32 bits are read exactly',
    counts: [3],
    data: { most: { size: 5e9 } },
    columns: { address: [0, 0, 0], size: [...N70000, ...N5E9, 1], category: [0, 0, 0], name: [0, 0, 0],
               tensor: [0, 0, 0], from: [0, 0, 0], until: [2, 2, 2] },
    expect: { size: [70000, 5e9, 1] },
  },
  {
    name: 'a size past the largest the data gives widens its column',
    counts: [3],
    data: { most: { size: 100 } },
    columns: { address: [0, 0, 0], size: [...N70000, ...N5E9, 1], category: [0, 0, 0], name: [0, 0, 0],
               tensor: [0, 0, 0], from: [0, 0, 0], until: [2, 2, 2] },
    expect: { size: [70000, 5e9, 1] },
  },
  {
    name: 'an empty tile holds no region and moves none',
    counts: [1, 0, 1],
    // 64 -> 128 = 1 * 128 + 0; 32 -> 64.
    columns: { address: [0x80, 0x01, 0x40], size: [8, 9], category: [0, 0], name: [0, 2], tensor: [0, 0],
               from: [1, 2], until: [2, 4] },
    expect: { first: [0, 1, 1, 2], address: [64, 32], size: [8, 9], tile: [0, 2], name: ['weights', 'scratch'],
              liveFrom: [1, 2], liveUntil: [2, 4] },
  },
  {
    name: 'a lifetime end before phase zero is zero; one before its start is kept',
    counts: [2],
    // 3 - 5 = -2 -> 0; 3 - 1 = 2 (lengths -5 -> 9, -1 -> 1).
    columns: { address: [0, 0], size: [1, 1], category: [0, 0], name: [0, 0], tensor: [0, 0], from: [3, 3], until: [9, 1] },
    expect: { liveFrom: [3, 3], liveUntil: [0, 2] },
  },
  {
    name: "phases past the format's most shown phase are shown as it",
    counts: [3],
    data: { mostShownPhase: 10 },
    // Starts 12, 4, 10; lengths +3, +20, +1 (-> 6, 40, 2).
    columns: { address: [0, 0, 0], size: [1, 1, 1], category: [0, 0, 0], name: [0, 0, 0], tensor: [0, 0, 0],
               from: [12, 4, 10], until: [6, 40, 2] },
    expect: { liveFrom: [10, 4, 10], liveUntil: [10, 10, 10] },
  },
  {
    name: 'a phase past 32 bits is shown as the most shown phase',
    counts: [1],
    columns: { address: [0], size: [1], category: [0], name: [0], tensor: [0], from: N5E9, until: [2] },
    expect: { liveFrom: [4294967295], liveUntil: [4294967295] },
  },
  {
    name: "the tensor mark in a name stands for the region's tensor number",
    counts: [2],
    columns: { address: [0, 0], size: [1, 1], category: [0, 0], name: [1, 0], tensor: [13, 0], from: [0, 0], until: [2, 2] },
    expect: { name: ['tensor 12 home', 'weights'], tensor: [12, null] },
  },
];

for (const c of CASES) {
  test(`decoding: ${c.name}`, () => {
    const data = pageData(c.counts, c.data);
    const columns = decodeColumns(data, bytesOf(c.columns));
    const regions = Array.from({ length: columns.total }, (_, i) => describeRegion(data, columns, i));
    for (const [field, wanted] of Object.entries(c.expect)) {
      const got = field in columns ? Array.from(columns[field]) : regions.map((r) => r[field]);
      assert.deepEqual(got, wanted, field);
    }
  });
}

test('decoding: the columns are the same however the pieces split the part', () => {
  // The case whose numbers run widest, cut in two at every byte.
  const c = CASES.reduce((best, k) => (bytesOf(k.columns).length > bytesOf(best.columns).length ? k : best));
  const data = pageData(c.counts, c.data);
  const bytes = bytesOf(c.columns);
  const whole = decodeColumns(data, bytes);
  for (let cut = 0; cut <= bytes.length; ++cut) {
    const reader = new ColumnReader(data);
    const stream = new NumberStream(reader.take);
    stream.push(bytes.subarray(0, cut));
    stream.push(bytes.subarray(cut));
    assert.deepEqual(reader.finish(stream), whole, `cut at byte ${cut}`);
  }
  // A number cut at the end is refused, not taken for a short one.
  const reader = new ColumnReader(data);
  const stream = new NumberStream(reader.take);
  stream.push(Uint8Array.from([...bytes, 0x80]));
  assert.throws(() => reader.finish(stream), /a cut one/);
});

test('decoding: bytes that do not hold the columns exactly, or data without its format, are refused', () => {
  const columns = { address: [0, 0], size: [1, 1], category: [0, 0], name: [0, 0], tensor: [0, 0], from: [0, 0], until: [2, 2] };
  const whole = bytesOf(columns);
  assert.throws(() => decodeColumns(pageData([2]), whole.subarray(0, whole.length - 1)), /columns of 2 regions/);
  assert.throws(() => decodeColumns(pageData([2]), Uint8Array.from([...whole, 0])), /columns of 2 regions/);
  // One region too many for the bytes: cut short.
  assert.throws(() => decodeColumns(pageData([3]), whole), /columns of 3 regions/);
  const noFormat = pageData([2]);
  delete noFormat.format;
  assert.throws(() => decodeColumns(noFormat, whole), /format/);
});

// Three tiles over four phases; lifetimes [from, until):
//   tile 0: 10 bytes [0, 2), 5 bytes [1, 4), 7 bytes [2, 9) (starting as
//           the first ends, and going past the last phase)
//   tile 1: nothing
//   tile 2: 100 bytes [2, 1) (ends before it starts), 3 bytes [5, 6) (starts
//           after the last phase), 1 byte [0, 4), 50 bytes [3, 4)
// Tile 0 holds 10, 15, 12, 12 bytes; tile 2 holds 1, 1, 1, 51.
const USAGE_PAGE = {
  counts: [3, 0, 4],
  // Addresses 0, 16, 32 and 0, 128, 64, 96: differences 0, +16, +16 and 0,
  // +128, -64, +32.
  columns: { address: [0, 32, 32, 0, 0x80, 0x02, 0x7F, 0x40], size: [10, 5, 7, 100, 3, 1, 50],
             category: [0, 0, 0, 0, 0, 0, 0], name: [0, 0, 0, 0, 0, 0, 0], tensor: [0, 0, 0, 0, 0, 0, 0],
             from: [0, 1, 2, 2, 5, 0, 3],
             // Lengths +2, +3, +7, -1, +1, +4, +1.
             until: [4, 6, 14, 1, 2, 8, 2] },
  bytes: [[10, 15, 12, 12], [0, 0, 0, 0], [1, 1, 1, 51]],
  peak: [15, 0, 51],
  card: [11, 16, 13, 63],
  cardPeak: { bytes: 63, phase: 3 },
};

// With a table of every tile at every phase, and without one (each figure
// summed from the regions, each peak by a sweep over lifetimes).
for (const [how, tableFigures] of [['with a table', undefined], ['without a table', 0]]) {
  test(`usage ${how}: bytes per tile and phase, peaks and the card's curve`, () => {
    const data = pageData(USAGE_PAGE.counts);
    const usage = new Usage(decodeColumns(data, bytesOf(USAGE_PAGE.columns)), 4, tableFigures);
    assert.equal(usage.table === null, tableFigures === 0);
    const perTile = USAGE_PAGE.bytes.map((row, t) => row.map((_, p) => usage.bytesAt(t, p)));
    assert.deepEqual(perTile, USAGE_PAGE.bytes);
    assert.deepEqual(USAGE_PAGE.bytes.map((_, t) => Array.from(usage.tileCurve(t).subarray(0, 4))), USAGE_PAGE.bytes);
    assert.deepEqual(Array.from(usage.peak), USAGE_PAGE.peak);
    assert.deepEqual(Array.from(usage.card.subarray(0, 4)), USAGE_PAGE.card);
    assert.deepEqual(curvePeak(usage.card, 4), USAGE_PAGE.cardPeak);
  });
}

test('usage: the highest point of a curve is its first phase of the most bytes, among the phases shown', () => {
  assert.deepEqual(curvePeak([3, 7, 7, 2, 99], 4), { bytes: 7, phase: 1 });
  assert.deepEqual(curvePeak([5], 1), { bytes: 5, phase: 0 });
});

test("a share of the tile's memory in words, small shares with more digits", () => {
  const tile = 624 * 1024;
  const cases = [
    [0, tile, "0.0% of the tile's 624 KiB"],
    [32768, tile, "5.1% of the tile's 624 KiB"],
    [tile, tile, "100.0% of the tile's 624 KiB"],
    // 64 bytes: 0.0100...%, not "0.0%".
    [64, tile, "0.010% of the tile's 624 KiB"],
    [50, 1000, "5.0% of the tile's 1000 bytes"],
  ];
  for (const [bytes, size, words] of cases) assert.equal(shareOfTile(bytes, size), words, `${bytes} of ${size}`);
});

test("the addresses a tile's regions take over the whole run count each address once", () => {
  // Tile 0: [0, 10) and [5, 20) overlap, [30, 40) apart, [32, 35) inside it; tile 1: [0, 8).
  const columns = { first: [0, 4, 5], address: [30, 0, 5, 32, 0], size: [10, 10, 15, 3, 8] };
  assert.equal(addressesTaken(columns, 0), 30);
  assert.equal(addressesTaken(columns, 1), 8);
  assert.equal(addressesTaken({ first: [0, 0], address: [], size: [] }, 0), 0);
});

test('the tiles are read by the names the format gives their columns, in whatever order', () => {
  const format = { columns: { tiles: ['physical', 'runtimeEnd', 'logical', 'regions', 'later'] } };
  assert.deepEqual(namedTiles({ format, tiles: [[73, 0x5a000, 0, 4, 'x'], [193, 0x59000, 1, 0, 'y']] }),
                   [{ logical: 0, physical: 73, regions: 4, runtimeEnd: 0x5a000 }, { logical: 1, physical: 193, regions: 0, runtimeEnd: 0x59000 }]);
  assert.throws(() => namedTiles({ format: { columns: { tiles: ['logical', 'physical'] } }, tiles: [] }), /no column regions, runtimeEnd/);
  assert.throws(() => namedTiles({ format: {}, tiles: [] }), /names no columns of its table "tiles"/);
});
