// The pages' CSV: fields quoted only when they must be, so that any reader
// of CSV gets the page's texts back.
import test from 'node:test';
import assert from 'node:assert/strict';

import { csvText } from './page_export.mjs';

test('CSV fields with commas, quotes or line breaks are quoted, their quotes doubled', () => {
  const text = csvText(['name', 'cycles'], [['GEMM block (1, 14)', 7], ['say "hi"', 0], ['two\nlines', 1], ['plain', 2]]);
  assert.equal(text, 'name,cycles\r\n"GEMM block (1, 14)",7\r\n"say ""hi""",0\r\n"two\nlines",1\r\nplain,2\r\n');
});
