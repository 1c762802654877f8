// Assertions and byte helpers shared by the engine suites.
export const hex = (s) => {
  const out = new Uint8Array(s.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(s.substr(i * 2, 2), 16);
  return out;
};
export const toHex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
export const fill = (n, v) => new Uint8Array(n).fill(v);
export const cat = (a, b) => {
  const o = new Uint8Array(a.length + b.length);
  o.set(a);
  o.set(b, a.length);
  return o;
};
export const utf8 = (s) => {
  const b = [];
  for (const ch of unescape(encodeURIComponent(s))) b.push(ch.charCodeAt(0));
  return new Uint8Array(b);
};

// Whether `needle` occurs anywhere in `hay` (linear memory scans).
export function contains(hay, needle) {
  for (let i = hay.indexOf(needle[0]); i >= 0 && i + needle.length <= hay.length; i = hay.indexOf(needle[0], i + 1)) {
    let j = 1;
    while (j < needle.length && hay[i + j] === needle[j]) j++;
    if (j === needle.length) return true;
  }
  return false;
}

export function assert(cond, what) {
  if (!cond) throw new Error(`assertion failed: ${what}`);
}
export function eq(got, want, what) {
  if (got !== want) throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}
export function throwsWith(fn, message, what) {
  try {
    fn();
  } catch (e) {
    const m = e instanceof Error ? e.message : String(e);
    if (m !== message) throw new Error(`${what}: threw ${JSON.stringify(m)}, want ${JSON.stringify(message)}`);
    return e;
  }
  throw new Error(`${what}: did not throw (want ${JSON.stringify(message)})`);
}
export async function rejectsWith(p, message, what) {
  try {
    await p;
  } catch (e) {
    eq(e.message, message, what);
    return;
  }
  throw new Error(`${what}: did not reject`);
}
