// The timeline page's search: what a query asks for, and which texts it
// finds, whole or in part, whatever their case.
import test from 'node:test';
import assert from 'node:assert/strict';

import { parseQuery, textMatches } from './timeline_search.mjs';

test('a query names its field by a prefix and asks for a whole text in double quotes', () => {
  const cases = [
    ['softmax', { field: 'any', text: 'softmax', exact: false, name: null }],
    ['  Kernel: softmax_F16 ', { field: 'kernel', text: 'softmax_f16', exact: false, name: null }],
    ['kernel:"softmax_f16"', { field: 'kernel', text: 'softmax_f16', exact: true, name: null }],
    ['step:"layer 1 norm"', { field: 'step', text: 'layer 1 norm', exact: true, name: null }],
    // Not a field: the whole text is searched for, colon and all.
    ['layer:3', { field: 'any', text: 'layer:3', exact: false, name: null }],
    ['"half', { field: 'any', text: '"half', exact: false, name: null }],
    // A metadata search, of any entry or of one by name.
    ['meta:64x64', { field: 'meta', text: '64x64', exact: false, name: null }],
    ['meta: Role="accumulate"', { field: 'meta', text: 'accumulate', exact: true, name: 'role' }],
  ];
  for (const [text, query] of cases) assert.deepEqual(parseQuery(text), query, text);
});

test('a search finds the texts that hold its text, or equal it when whole', () => {
  const texts = ['softmax_f16', 'sync before softmax_f16', 'gemm_f16_acc', ''];
  assert.deepEqual([...textMatches(texts, 'softmax')], [1, 1, 0, 0]);
  assert.deepEqual([...textMatches(texts, 'kernel:"softmax_f16"')], [1, 0, 0, 0]);
  assert.deepEqual([...textMatches(texts, '"nothing"')], [0, 0, 0, 0]);
});
