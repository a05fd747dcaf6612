// The pages' shared data path on its own: pieces of base64 put together
// into parts or streamed, and variable-length numbers read whole or as they
// come, whatever the places the pieces split them.
import test from 'node:test';
import assert from 'node:assert/strict';

import { NumberReader, NumberStream } from './page_bytes.mjs';
import { PartAssembler } from './page_data.mjs';
import { encodeNumbers } from './test_support.mjs';

// Numbers at each width's edge: one to eight bytes, up to 2^53 - 1.
const NUMBERS = [0, 1, 127, 128, 16383, 16384, 65535, 65536, 2 ** 32 - 1, 2 ** 32, 2 ** 35 + 5, 2 ** 53 - 1];

test('numbers read whole equal the numbers written, past 32 bits too', () => {
  const read = new NumberReader(encodeNumbers(NUMBERS));
  assert.deepEqual(NUMBERS.map(() => read.next()), NUMBERS);
  assert.ok(read.done());
  // fill() widens an array too narrow for a number.
  const filled = new NumberReader(encodeNumbers([1, 70000, 2 ** 40])).fill(new Uint16Array(3));
  assert.deepEqual([...filled], [1, 70000, 2 ** 40]);
});

test('numbers split across pieces anywhere come out whole, once each', () => {
  const bytes = encodeNumbers(NUMBERS);
  for (let cut = 0; cut <= bytes.length; ++cut) {
    const out = [];
    const stream = new NumberStream((v) => out.push(v));
    stream.push(bytes.subarray(0, cut));
    stream.push(bytes.subarray(cut));
    assert.deepEqual(out, NUMBERS, `cut at byte ${cut}`);
    assert.ok(stream.atBoundary());
  }
});

test('pieces become parts in order, streamed parts piece by piece, and a wrong count is refused', () => {
  const base64 = (bytes) => Buffer.from(bytes).toString('base64');
  const streamed = [];
  const assembler = new PartAssembler({ a: 3, s: 5, b: 2 }, { s: (bytes) => streamed.push(...bytes) });
  assert.throws(() => assembler.add('c', 'AAAA'), /unknown part "c"/);
  assembler.add('a', base64([1, 2, 3]));
  assembler.add('s', base64([4, 5, 6]));
  assert.deepEqual(assembler.newlyWhole(), ['a']);
  assembler.add('s', base64([7, 8]));
  assert.deepEqual(streamed, [4, 5, 6, 7, 8]);
  assert.deepEqual(assembler.newlyWhole(), ['s']);
  assert.throws(() => assembler.whole(), /cut short: part "b" has 0 of 2 bytes/);
  assert.throws(() => assembler.add('b', base64([9, 10, 11])), /more bytes of part "b"/);
  const whole = new PartAssembler({ a: 3 });
  whole.add('a', base64([1, 2, 3]));
  assert.deepEqual([...whole.whole().a], [1, 2, 3]);
});
