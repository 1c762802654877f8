// Standard base64 (with padding) for bytes, as the native side and stored
// payloads write it. Encoded in slices, because spreading a large array into
// one call overflows the engine's argument limit.
const SLICE = 0x8000;

// Where the engine has them (Chromium, WebKitGTK 2.50), the built-in
// conversions, which make the text straight from the bytes and back: the
// sliced way leaves a binary string of the same length and its slices
// behind besides, garbage that the collector is slow to take, and that a
// long track written or read a piece at a time piles up to more than the
// track itself.
interface NativeBase64 {
  toBase64?: (this: Uint8Array) => string;
}
const nativeTo = (Uint8Array.prototype as NativeBase64).toBase64;
const nativeFrom = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array<ArrayBuffer> }).fromBase64;

export function bytesToBase64(bytes: Uint8Array): string {
  if (nativeTo) return nativeTo.call(bytes);
  let s = "";
  for (let i = 0; i < bytes.length; i += SLICE) s += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  return btoa(s);
}

// Throws (atob's DOMException) for text that is not base64.
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  if (nativeFrom) {
    try {
      return nativeFrom(text);
    } catch {
      // atob's own error, below.
    }
  }
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
