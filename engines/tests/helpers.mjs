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

// A copy of a module's bytes whose export section leaves out one export, to
// stand for a module built without that operation.
export function withoutExport(bytes, name) {
  const leb = (b, i) => {
    let v = 0, shift = 0, c;
    do { c = b[i++]; v |= (c & 0x7f) << shift; shift += 7; } while (c & 0x80);
    return [v >>> 0, i];
  };
  const enc = (v) => { const o = []; do { let c = v & 0x7f; v >>>= 7; if (v) c |= 0x80; o.push(c); } while (v); return o; };
  const parts = [bytes.slice(0, 8)];
  let i = 8;
  while (i < bytes.length) {
    const id = bytes[i];
    const [size, body] = leb(bytes, i + 1);
    const end = body + size;
    if (id !== 7) {
      parts.push(bytes.slice(i, end));
    } else {
      let [count, p] = leb(bytes, body);
      const kept = [];
      for (let k = 0; k < count; k++) {
        const start = p;
        const [len, q] = leb(bytes, p);
        const n = String.fromCharCode(...bytes.slice(q, q + len));
        p = q + len + 1;
        [, p] = leb(bytes, p);
        if (n !== name) kept.push(bytes.slice(start, p));
      }
      const content = [...enc(kept.length), ...kept.flatMap((e) => [...e])];
      parts.push(new Uint8Array([7, ...enc(content.length), ...content]));
    }
    i = end;
  }
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) { out.set(p, o); o += p.length; }
  return out;
}

// Prints a browser run's [what, ok, got] checks and the closing count;
// answers the number that failed.
export function reportChecks(checks, print = console.log) {
  let failed = 0;
  for (const [what, ok, got] of checks) {
    if (!ok) failed++;
    print(`${ok ? "ok  " : "FAIL"} chromium: ${what}${ok ? "" : ` (got ${JSON.stringify(got)})`}`);
  }
  print(`${checks.length - failed} passed, ${failed} failed`);
  return failed;
}
