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
// parts arrive.
export class PartAssembler {
  constructor(sizes) {
    this.order = Object.keys(sizes);
    this.parts = {};
    this.filled = {};
    for (const name of this.order) {
      this.parts[name] = new Uint8Array(sizes[name]);
      this.filled[name] = 0;
    }
    this.announced = 0;
  }

  // Decodes the base64 `text` of a piece of part `name` after the part's
  // bytes so far. Throws on a part the page does not have or too many bytes.
  add(name, text) {
    const part = this.parts[name];
    if (part === undefined) throw new Error(`the page's data has a piece of an unknown part "${name}"`);
    // Bytes past the end of a typed array are dropped: the count tells.
    this.filled[name] = decodeBase64Into(text, part, this.filled[name]);
    if (this.filled[name] > part.length) {
      throw new Error(`the page's data has more bytes of part "${name}" than it says`);
    }
  }

  // Returns the names of the parts that are whole and were not returned
  // before, in their order; a part is returned only after all before it.
  newlyWhole() {
    const whole = [];
    while (this.announced < this.order.length) {
      const name = this.order[this.announced];
      if (this.filled[name] !== this.parts[name].length) break;
      whole.push(name);
      ++this.announced;
    }
    return whole;
  }

  // Returns the parts by name once every one is whole; throws when one is
  // cut short.
  whole() {
    for (const name of this.order) {
      if (this.filled[name] !== this.parts[name].length) {
        throw new Error(`the page's data is cut short: part "${name}" has ${this.filled[name]} of ${this.parts[name].length} bytes`);
      }
    }
    return this.parts;
  }
}

// Receives the pieces of the parts that `sizes` names as the page loads:
// calls `onPart(name, bytes)` for each part once it is whole, in order, and
// `onAll(parts)` once every piece is in.
export function receivePieces(sizes, onPart, onAll) {
  const assembler = new PartAssembler(sizes);
  const take = () => {
    for (const piece of document.querySelectorAll('script.kivo-piece')) {
      const text = piece.textContent;
      piece.remove();
      assembler.add(piece.dataset.part, text);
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
