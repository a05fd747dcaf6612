// The memory map's view in its URL fragment: tiles by their physical
// numbers, marked as such; a fragment written before, without the mark,
// read as logical numbers as it was.
import test from 'node:test';
import assert from 'node:assert/strict';

import { tileIndexes } from './map_columns.mjs';
import { applyFragment, fragmentOf } from './map_state.mjs';

// Three tiles whose logical and physical numbers differ.
const tiles = [[0, 73], [1, 193], [193, 266]].map(([logical, physical]) => ({ logical, physical, regions: 1, runtimeEnd: 0 }));
const pageAt = (state) => ({ data: { tiles }, byLogical: tileIndexes(tiles), phaseCount: 10, memoryBase: 0x4c000,
                             memoryEnd: 0xe0000, state: { phase: 0, all: false, tiles: [], from: 0x4c000, to: 0xe0000,
                                                          query: '', tensor: null, colour: 'phase', ...state } });

test('a fragment names the tiles by their physical numbers, and says so', () => {
  const page = pageAt({ tiles: [1, 193], phase: 4 });
  const params = new URLSearchParams(fragmentOf(page));
  assert.equal(params.get('tiles'), '193,266');
  assert.equal(params.get('numbering'), 'physical');
  // It reopens the same tiles.
  const reopened = pageAt({});
  applyFragment(reopened, fragmentOf(page));
  assert.deepEqual(reopened.state.tiles, [1, 193]);
  assert.equal(reopened.state.phase, 4);
});

test('the tiles of a fragment, by either numbering', () => {
  const cases = [
    // Marked physical: physical 193 is logical 1.
    ['tiles=193&numbering=physical', [1]],
    ['tiles=266,73,999&numbering=physical', [193, 0]],
    // Written before the mark: logical numbers, as they were read then.
    ['tiles=193', [193]],
    ['tiles=1,0,1,5', [1, 0]],
    ['tiles=&numbering=physical', []],
  ];
  for (const [fragment, wanted] of cases) {
    const page = pageAt({ tiles: [0] });
    applyFragment(page, fragment);
    assert.deepEqual(page.state.tiles, wanted, fragment);
  }
});
