// The data a page carries: one JSON part, read at once, and parts of bytes
// that arrive as pieces of base64 text while the page loads. The page's
// frame runs kivoTake() after every piece and kivoStart() after the last:
// each piece is decoded into its part's bytes and leaves the document at
// once, so that no more than one piece's text is held at a time.

import { decodeBase64Into } from './page_bytes.mjs';

// Returns the page's JSON data, and lets go of its text.
export function takePageJson() {
  const element = document.getElementById('kivo-data');
  const data = JSON.parse(element.textContent);
  element.remove();
  return data;
}

// Puts the byte parts of a page together from their pieces as they come.
// `sizes` gives each part's name and length in bytes, in the order the
// parts arrive. A part named in `streams` is not kept: each piece's bytes go
// to its function as they come, so that the page never holds the whole part.
export class PartAssembler {
  constructor(sizes, streams = {}) {
    this.order = Object.keys(sizes);
    this.sizes = sizes;
    this.streams = streams;
    this.parts = {};
    this.filled = {};
    for (const name of this.order) {
      this.parts[name] = name in streams ? null : new Uint8Array(sizes[name]);
      this.filled[name] = 0;
    }
    // Where a streamed part's pieces are decoded, one at a time.
    this.scratch = new Uint8Array(0);
    this.announced = 0;
  }

  // Decodes the base64 `text` of a piece of part `name` after the part's
  // bytes so far. Throws on a part the page does not have or too many bytes.
  add(name, text) {
    if (!(name in this.sizes)) throw new Error(`the page's data has a piece of an unknown part "${name}"`);
    const part = this.parts[name];
    let end = 0;
    if (part === null) {
      if (this.scratch.length < text.length) this.scratch = new Uint8Array(text.length);
      end = decodeBase64Into(text, this.scratch, 0);
      this.filled[name] += end;
    } else {
      // Bytes past the end of a typed array are dropped: the count tells.
      this.filled[name] = decodeBase64Into(text, part, this.filled[name]);
    }
    if (this.filled[name] > this.sizes[name]) {
      throw new Error(`the page's data has more bytes of part "${name}" than it says`);
    }
    if (part === null) this.streams[name](this.scratch.subarray(0, end));
  }

  // Returns the names of the parts that are whole and were not returned
  // before, in their order; a part is returned only after all before it.
  newlyWhole() {
    const whole = [];
    while (this.announced < this.order.length) {
      const name = this.order[this.announced];
      if (this.filled[name] !== this.sizes[name]) break;
      whole.push(name);
      ++this.announced;
    }
    return whole;
  }

  // Returns the parts by name (null for a streamed one) once every one is
  // whole; throws when one is cut short.
  whole() {
    for (const name of this.order) {
      if (this.filled[name] !== this.sizes[name]) {
        throw new Error(`the page's data is cut short: part "${name}" has ${this.filled[name]} of ${this.sizes[name]} bytes`);
      }
    }
    return this.parts;
  }
}

// Receives the pieces of the parts that `sizes` names as the page loads:
// hands the bytes of a part named in `streams` to its function piece by
// piece, calls `onPart(name, bytes)` for each part once it is whole, in
// order, and `onAll(parts)` once every piece is in.
export function receivePieces(sizes, onPart, onAll, streams = {}) {
  const assembler = new PartAssembler(sizes, streams);
  const take = () => {
    // The call's own element is of no more use either.
    document.currentScript?.remove();
    // A part is handed on as soon as it is whole, before the next piece:
    // the reader of a streamed part may need the parts before it.
    for (const piece of document.querySelectorAll('script.kivo-piece')) {
      const text = piece.textContent;
      piece.remove();
      assembler.add(piece.dataset.part, text);
      for (const name of assembler.newlyWhole()) onPart(name, assembler.parts[name]);
    }
    for (const name of assembler.newlyWhole()) onPart(name, assembler.parts[name]);
  };
  window.kivoTake = take;
  window.kivoStart = () => {
    take();
    delete window.kivoTake;
    delete window.kivoStart;
    onAll(assembler.whole());
  };
}

// Returns the place of each column of the rows of table `table` by its name,
// as the data's format names them (format.columns[table], in the order the
// writer writes each row): {name: index}. Throws when the data does not name
// the table's columns, or leaves out one of `wanted`.
export function columnsOf(format, table, wanted) {
  const names = format?.columns?.[table];
  if (!Array.isArray(names)) throw new Error(`the page's data names no columns of its table "${table}"`);
  const columns = Object.fromEntries(names.map((name, k) => [name, k]));
  const missing = wanted.filter((name) => !(name in columns));
  if (missing.length) throw new Error(`the page's table "${table}" has no column ${missing.join(', ')}`);
  return columns;
}
