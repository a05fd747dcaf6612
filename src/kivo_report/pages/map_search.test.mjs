// The memory map's search on a small page made here: a number finds whole
// numbers only, in names and as a tensor.
import test from 'node:test';
import assert from 'node:assert/strict';

import { decodeColumns } from './map_columns.mjs';
import { findRegions } from './map_search.mjs';
import { encodeNumbers } from './test_support.mjs';

const MARK = '\x01';

test('a number finds the tensors and names with that whole number, not those that hold its digits', () => {
  // One tile, four regions: tensors 105725, 1057250 and 5 under the marked
  // name "tensor N home", and a region named "buffer 105725x" (no tensor).
  const data = {
    phaseCount: 2, memoryBase: 0, memorySize: 4096, most: { size: 16, tensor: 1057251, live: 2 },
    format: { tensorMark: MARK, mostShownPhase: 4294967295 },
    tiles: [{ logical: 0, physical: 7, regions: 4, runtimeEnd: 0 }], categories: ['home'], names: [`tensor ${MARK} home`, 'buffer 105725x'],
  };
  // Addresses (signed differences: 0, +16, +16, +16), sizes, categories,
  // names, tensors plus one, lifetimes [0, 2).
  const bytes = encodeNumbers([0, 32, 32, 32, 16, 16, 16, 16, 0, 0, 0, 0, 0, 0, 0, 1,
                        105726, 1057251, 6, 0, 0, 0, 0, 0, 4, 4, 4, 4]);
  const page = { data, columns: decodeColumns(data, bytes) };
  const cases = [
    // "105725x" holds the whole number; "tensor 1057250 home" does not.
    ['105725', [0, 3]],
    ['tensor 105725', [0]],
    ['1057250', [1]],
    ['home', [0, 1, 2]],
    ['57', []],
  ];
  for (const [query, found] of cases) assert.deepEqual(findRegions(page, query, Infinity), found, query);
});
