// What the pages' node tests share: numbers written as the C++ side writes
// them, the plain way, so that the decoders are checked against bytes made
// independently of them.

// Returns `numbers` as variable-length bytes: seven bits a byte, lowest
// group first, the high bit on every byte but a number's last.
export function encodeNumbers(numbers) {
  const bytes = [];
  for (let v of numbers) {
    while (v >= 128) {
      bytes.push((v % 128) + 128);
      v = Math.floor(v / 128);
    }
    bytes.push(v);
  }
  return Uint8Array.from(bytes);
}
