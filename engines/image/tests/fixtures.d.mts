// For the front end's tests, which build these fixtures too.
export function pngOf(w: number, h: number): Uint8Array;
export function jpegOf(w: number, h: number): Uint8Array;
export function gifOf(w: number, h: number): Uint8Array;
export function webpOf(w: number, h: number): Uint8Array;
export const SNIFF_CASES: [string, Uint8Array, string | null][];
