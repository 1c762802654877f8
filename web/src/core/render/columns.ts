// Column letters without the engine (A = 1 … Z = 26, then AA), for the time
// before it loads; the engine's own answers are the same.
const MAX = Number.MAX_SAFE_INTEGER;

export function colLetterToIndexLocal(letters: string): number | undefined {
  if (!/^[A-Za-z]+$/.test(letters)) return undefined;
  let n = 0;
  for (const ch of letters.toUpperCase()) {
    const d = ch.charCodeAt(0) - 64;
    if (n > (MAX - d) / 26) return undefined;
    n = n * 26 + d;
  }
  return n;
}

export function indexToColLetterLocal(index: number): string | undefined {
  if (!Number.isSafeInteger(index) || index < 1) return undefined;
  let out = "";
  for (let n = index; n > 0; n = Math.floor((n - 1) / 26)) out = String.fromCharCode(65 + ((n - 1) % 26)) + out;
  return out;
}
