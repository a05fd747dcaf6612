// The numbers of the pages' data: base64 text turned into bytes, and the
// variable-length numbers those bytes hold (seven bits a byte, lowest group
// first, the high bit set on every byte but a number's last), read into the
// narrowest typed arrays that hold them.

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const BASE64_DIGIT = new Uint8Array(128);
for (let k = 0; k < 64; ++k) BASE64_DIGIT[BASE64_ALPHABET.charCodeAt(k)] = k;
const PAD = 61; // '='

// Decodes the whole groups of four characters of `text` into `out` from
// index `at` on, and returns the index after the last byte written. `out`
// has room for three bytes a group; padding stands for no byte.
export function decodeBase64Into(text, out, at) {
  const groups = text.length - (text.length % 4);
  let o = at;
  for (let i = 0; i < groups; i += 4) {
    const group = (BASE64_DIGIT[text.charCodeAt(i)] << 18) | (BASE64_DIGIT[text.charCodeAt(i + 1)] << 12) |
                  (BASE64_DIGIT[text.charCodeAt(i + 2)] << 6) | BASE64_DIGIT[text.charCodeAt(i + 3)];
    out[o++] = group >> 16;
    out[o++] = (group >> 8) & 255;
    out[o++] = group & 255;
  }
  if (groups > 0 && text.charCodeAt(groups - 1) === PAD) o -= text.charCodeAt(groups - 2) === PAD ? 2 : 1;
  return o;
}

// Returns the number whose sign is in its lowest bit as a signed number.
export const unzigzag = (z) => (z % 2 === 0 ? z / 2 : -(z + 1) / 2);

// Returns whether bit `k` of `set` (a number below 2^53) is set.
export const bitSet = (set, k) => Math.floor(set / 2 ** k) % 2 === 1;

// Returns the number of bits set in `set`, a number below 2^53.
export function popcount(set) {
  let count = 0;
  let low = set % 4294967296 >>> 0;
  let high = Math.floor(set / 4294967296) >>> 0;
  while (low !== 0) { low = (low & (low - 1)) >>> 0; ++count; }
  while (high !== 0) { high = (high & (high - 1)) >>> 0; ++count; }
  return count;
}

// Returns the number of bits set in `x`, a 32-bit integer.
export function popcount32(x) {
  let v = x - ((x >>> 1) & 0x55555555);
  v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
  v = (v + (v >>> 4)) & 0x0F0F0F0F;
  return Math.imul(v, 0x01010101) >>> 24;
}

// Returns a zeroed array of `length` of the narrowest unsigned integers
// that hold `most` (numbers past 2^32 - 1 in doubles).
export function narrowestArray(most, length) {
  if (most < 256) return new Uint8Array(length);
  if (most < 65536) return new Uint16Array(length);
  if (most < 4294967296) return new Uint32Array(length);
  return new Float64Array(length);
}

// Stores `value` at `i` of `array`, and returns the array, or a wider copy
// of it holding the value when the value does not fit.
export function storeWidening(array, i, value) {
  array[i] = value;
  if (array[i] === value) return array;
  const wider = Number.isInteger(value) && value >= 0
    ? narrowestArray(Math.max(value, 2 ** (8 * array.BYTES_PER_ELEMENT)), array.length)
    : new Float64Array(array.length);
  wider.set(array);
  wider[i] = value;
  return wider;
}

// Reads the variable-length numbers of `bytes` in turn, from `at` on.
export class NumberReader {
  constructor(bytes, at = 0) {
    this.bytes = bytes;
    this.at = at;
  }

  // Returns the next number (exact below 2^53).
  next() {
    const bytes = this.bytes;
    let b = bytes[this.at++];
    if (b < 128) return b;
    let value = b & 127;
    let scale = 128;
    do {
      b = bytes[this.at++];
      value += (b & 127) * scale;
      scale *= 128;
    } while (b >= 128);
    return value;
  }

  // Steps over the next `count` numbers without reading them.
  skip(count) {
    const bytes = this.bytes;
    for (let k = 0; k < count; ++k) while (bytes[this.at++] >= 128);
  }

  // Fills `out` with the next out.length numbers, each passed through
  // `each(value, index)` when given, and returns `out`, or a wider copy of
  // it when a number does not fit its type.
  fill(out, each) {
    let column = out;
    for (let i = 0; i < column.length; ++i) {
      const value = this.next();
      const v = each ? each(value, i) : value;
      column[i] = v;
      if (column[i] !== v) column = storeWidening(column, i, v);
    }
    return column;
  }

  // Returns whether every byte has been read.
  done() {
    return this.at >= this.bytes.length;
  }
}

// Reads variable-length numbers from bytes that come in pieces, a number
// possibly split between two, and hands each to `sink(value)` as it ends.
export class NumberStream {
  constructor(sink) {
    this.sink = sink;
    // The number read so far and the weight of its next group.
    this.value = 0;
    this.scale = 1;
  }

  // Reads the numbers of `bytes` on from those before.
  push(bytes) {
    const sink = this.sink;
    let value = this.value;
    let scale = this.scale;
    for (let i = 0; i < bytes.length; ++i) {
      const b = bytes[i];
      value += (b & 127) * scale;
      if (b >= 128) {
        scale *= 128;
      } else {
        sink(value);
        value = 0;
        scale = 1;
      }
    }
    this.value = value;
    this.scale = scale;
  }

  // Returns whether the bytes so far ended with a whole number.
  atBoundary() {
    return this.scale === 1;
  }
}
