// The timeline page's search: what a query asks for, and which texts it
// finds, whole or in part, whatever their case.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  describeQuery, inRanges, inTimeOrder, parseFilters, parseQuery, parseRanges, splitFilters, stepThrough, textMatches, withoutFilter,
} from './timeline_search.mjs';

test('a filter names its field by a prefix and asks for a whole text in double quotes', () => {
  const cases = [
    ['softmax', { field: 'any', text: 'softmax', exact: false, name: null }],
    ['  Kernel: softmax_F16 ', { field: 'kernel', text: 'softmax_f16', exact: false, name: null }],
    ['kernel:"softmax_f16"', { field: 'kernel', text: 'softmax_f16', exact: true, name: null }],
    ['step:"layer 1 norm"', { field: 'step', text: 'layer 1 norm', exact: true, name: null }],
    // Not a field: the whole text is searched for, colon and all.
    ['layer:3', { field: 'any', text: 'layer:3', exact: false, name: null }],
    ['"half', { field: 'any', text: '"half', exact: false, name: null }],
    // A metadata value of any entry, in part or whole.
    ['meta:64x64', { field: 'meta', text: '64x64', exact: false, name: null }],
    ['meta:"64x64"', { field: 'meta', text: '64x64', exact: true, name: null }],
    // An entry by name: "=" its whole value, quoted or not; "~" a part of it.
    ['meta: Role="accumulate"', { field: 'meta', text: 'accumulate', exact: true, name: 'role' }],
    ['meta:layer=9', { field: 'meta', text: '9', exact: true, name: 'layer' }],
    ['meta:layer = 9', { field: 'meta', text: '9', exact: true, name: 'layer' }],
    ['meta:layer~9', { field: 'meta', text: '9', exact: false, name: 'layer' }],
    ['meta:layer~"9"', { field: 'meta', text: '9', exact: false, name: 'layer' }],
    // Tiles and phases: lists of numbers and ranges; anything else is no list.
    ['tile:193', { field: 'tile', text: '193', ranges: [[193, 193]] }],
    ['Tile: 0-3, 64', { field: 'tile', text: '0-3, 64', ranges: [[0, 3], [64, 64]] }],
    ['phase:5-7', { field: 'phase', text: '5-7', ranges: [[5, 7]] }],
    ['tile:7-3', { field: 'tile', text: '7-3', ranges: null }],
    ['tile:x', { field: 'tile', text: 'x', ranges: null }],
    ['phase:', { field: 'phase', text: '', ranges: null }],
    ['tile:1,,2', { field: 'tile', text: '1,,2', ranges: null }],
  ];
  for (const [text, query] of cases) assert.deepEqual(parseQuery(text), query, text);
});

test('a search is cut into filters where a prefix follows a space outside quotes', () => {
  const cases = [
    ['kernel:gemm_f16_acc tile:193', ['kernel:gemm_f16_acc', 'tile:193']],
    ['  meta:layer=9   phase:3-5 kernel:"a b" ', ['meta:layer=9', 'phase:3-5', 'kernel:"a b"']],
    // Without prefixes, one filter, spaces and all.
    ['sync before softmax_f16', ['sync before softmax_f16']],
    // A prefix inside quotes, or not after a space, begins no filter.
    ['step:"a tile:3" tile:4', ['step:"a tile:3"', 'tile:4']],
    ['layer:3 x', ['layer:3 x']],
    ['', []],
  ];
  for (const [text, pieces] of cases) {
    assert.deepEqual(splitFilters(text), pieces, text);
    assert.deepEqual(parseFilters(text), pieces.map(parseQuery), text);
  }
  // Leaving one out keeps the others as they were typed.
  assert.equal(withoutFilter('kernel:GEMM tile:193 phase:3', 1), 'kernel:GEMM phase:3');
  assert.equal(withoutFilter('kernel:GEMM', 0), '');
});

test('each filter is said in words, one that is no list as such', () => {
  const cases = [
    ['gemm', 'step name or kernel holds "gemm"'],
    ['kernel:"gemm_f16_acc"', 'kernel is "gemm_f16_acc"'],
    ['meta:layer=9', 'metadata layer is "9"'],
    ['meta:layer~9', 'metadata layer holds "9"'],
    ['tile:0-3,64', 'tiles 0-3,64'],
    ['phase:5-5', 'phases 5'],
    ['tile:x', 'tile "x" is not a list such as 0-3,64'],
  ];
  for (const [text, words] of cases) assert.equal(describeQuery(parseQuery(text)), words, text);
});

test('a number lies in the ranges that hold it', () => {
  const ranges = parseRanges('0-3,64');
  assert.deepEqual([0, 3, 4, 63, 64, 65].map((n) => inRanges(ranges, n)), [true, true, false, false, true, false]);
});

test('a search finds the texts that hold its text, or equal it when whole', () => {
  const texts = ['softmax_f16', 'sync before softmax_f16', 'gemm_f16_acc', ''];
  assert.deepEqual([...textMatches(texts, 'softmax')], [1, 1, 0, 0]);
  assert.deepEqual([...textMatches(texts, 'kernel:"softmax_f16"')], [1, 0, 0, 0]);
  assert.deepEqual([...textMatches(texts, '"nothing"')], [0, 0, 0, 0]);
  // A metadata value by name: whole with "=", quoted or not; in part with "~".
  const values = ['9', '19', '90', 'x9'];
  assert.deepEqual([...textMatches(values, 'meta:layer=9')], [1, 0, 0, 0]);
  assert.deepEqual([...textMatches(values, 'meta:layer="9"')], [1, 0, 0, 0]);
  assert.deepEqual([...textMatches(values, 'meta:layer~9')], [1, 1, 1, 1]);
});

// Three tiles' samples (rows 0, 1, 2), each tile's in time order; the
// samples marked are those of `marked`.
const tileFirst = [0, 4, 7, 10];
const starts = [0, 10, 20, 30, /* row 1 */ 5, 20, 25, /* row 2 */ 1, 2, 3];
const marked = new Set([1, 2, 3, 4, 5, 6, 7, 8]);
const startOf = (i) => starts[i];

test('the marked samples of the chosen tiles only, in time order, ties in the order of the tiles', () => {
  const cases = [
    // Rows 0 and 1: sample 2 and sample 5 start together at 20.
    [[0, 1], [4, 1, 2, 5, 6, 3]],
    [[1, 0], [4, 1, 5, 2, 6, 3]],
    // One tile: its own marked samples, nothing of the others.
    [[2], [7, 8]],
    [[], []],
  ];
  for (const [rows, wanted] of cases) {
    assert.deepEqual([...inTimeOrder(rows, tileFirst, startOf, (i) => marked.has(i))], wanted, `rows ${rows}`);
  }
});

test('next and previous go from the current sample, or from a time, round at the ends', () => {
  const order = inTimeOrder([0, 1], tileFirst, startOf, (i) => marked.has(i)); // 4 1 2 5 6 3
  const cases = [
    // [current, at, step, place wanted]
    [2, 0, 1, 3], [2, 0, -1, 1],
    [3, 0, 1, 0], [4, 0, -1, 5],
    // Not among them (unmarked, or of another tile): from the time.
    [null, 0, 1, 0], [null, 0, -1, 5],
    [0, 15, 1, 2], [7, 15, -1, 1],
    [null, 99, 1, 0], [null, 99, -1, 5],
  ];
  for (const [current, at, step, wanted] of cases) {
    assert.equal(stepThrough(order, startOf, current, at, step), wanted, `from ${current} at ${at}, step ${step}`);
  }
  assert.equal(stepThrough(new Int32Array(0), startOf, null, 0, 1), -1);
});
