// Gives an engine module a low-water mark of its stack: a mutable i32 global
// exported as "fg_stack_low", lowered to the stack pointer wherever a
// function sets `__stack_pointer` below it (after every `global.set` of the
// stack pointer, `low = min(sp, low)`, unsigned). The glue sets the mark to
// the stack pointer before each call and afterwards zeroes the stack from
// the mark (less the 128 bytes a leaf function may use beneath the pointer
// without moving it) up to where the call found it: the wipe is as deep as
// the call went, however deep that was.
//
// Reads the whole code section instruction by instruction (wasm has no
// branch offsets, so inserting instructions moves nothing else); an opcode
// it does not know stops the build rather than being passed over.

const SECTION = { global: 6, export: 7, code: 10, import: 2 };

function readU(buf, pos) {
  let result = 0, shift = 0, b;
  do {
    b = buf[pos++];
    result += (b & 0x7f) * 2 ** shift;
    shift += 7;
  } while (b & 0x80);
  return [result, pos];
}

function skipLeb(buf, pos) {
  while (buf[pos++] & 0x80);
  return pos;
}

function u(n) {
  const out = [];
  do {
    let b = n % 128;
    n = Math.floor(n / 128);
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}

function readName(buf, pos) {
  const [n, p] = readU(buf, pos);
  return [new TextDecoder().decode(buf.subarray(p, p + n)), p + n];
}

function sections(buf) {
  if (buf[0] !== 0 || buf[1] !== 0x61 || buf[2] !== 0x73 || buf[3] !== 0x6d) throw new Error("not a wasm module");
  const out = [];
  let pos = 8;
  while (pos < buf.length) {
    const id = buf[pos];
    const [size, p] = readU(buf, pos + 1);
    out.push({ id, body: buf.subarray(p, p + size) });
    pos = p + size;
  }
  return out;
}

// Bytes gathered in pieces (arrays or views) and joined once: spreading a
// module's code into one array would overflow the script stack.
class Out {
  parts = [];
  length = 0;
  push(piece) {
    this.parts.push(piece);
    this.length += piece.length;
    return this;
  }
  bytes() {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const piece of this.parts) {
      out.set(piece, at);
      at += piece.length;
    }
    return out;
  }
}

function section(out, id, body) {
  out.push([id]).push(u(body.length)).push(body);
}

// Instructions with no immediates, by opcode.
const bare = new Set([0x00, 0x01, 0x05, 0x0b, 0x0f, 0x1a, 0x1b, 0xd1]);
for (let op = 0x45; op <= 0xc4; op++) bare.add(op);

// Copies one function body, appending `extra` after each `global.set sp`.
function rewriteBody(body, sp, extra) {
  const out = new Out();
  let pos = 0;
  let [groups, p] = readU(body, pos);
  for (let i = 0; i < groups; i++) {
    p = skipLeb(body, p); // count
    p += 1; // value type
  }
  out.push(body.subarray(0, p));
  pos = p;
  let sets = 0;
  while (pos < body.length) {
    const start = pos;
    const op = body[pos++];
    if (bare.has(op)) {
      // none
    } else if (op === 0x02 || op === 0x03 || op === 0x04) {
      const b = body[pos];
      pos = b === 0x40 || (b >= 0x6f && b <= 0x7f) ? pos + 1 : skipLeb(body, pos);
    } else if (op === 0x0c || op === 0x0d || op === 0x10 || (op >= 0x20 && op <= 0x23) || op === 0x25 || op === 0x26 || op === 0xd2) {
      pos = skipLeb(body, pos);
    } else if (op === 0x24) {
      const [g, q] = readU(body, pos);
      pos = q;
      out.push(body.subarray(start, pos));
      if (g === sp) {
        out.push(extra);
        sets++;
      }
      continue;
    } else if (op === 0x0e) {
      let n;
      [n, pos] = readU(body, pos);
      for (let i = 0; i <= n; i++) pos = skipLeb(body, pos);
    } else if (op === 0x11) {
      pos = skipLeb(body, skipLeb(body, pos));
    } else if (op === 0x1c) {
      let n;
      [n, pos] = readU(body, pos);
      pos += n;
    } else if (op >= 0x28 && op <= 0x3e) {
      pos = skipLeb(body, skipLeb(body, pos));
    } else if (op === 0x3f || op === 0x40 || op === 0x41 || op === 0x42) {
      pos = skipLeb(body, pos);
    } else if (op === 0x43) {
      pos += 4;
    } else if (op === 0x44) {
      pos += 8;
    } else if (op === 0xd0) {
      pos += 1;
    } else if (op === 0xfc) {
      let sub;
      [sub, pos] = readU(body, pos);
      if (sub <= 7) {
        // saturating truncations
      } else if (sub === 8 || sub === 10 || sub === 12 || sub === 14) {
        pos = skipLeb(body, skipLeb(body, pos));
      } else if (sub === 9 || sub === 11 || sub === 13 || (sub >= 15 && sub <= 17)) {
        pos = skipLeb(body, pos);
      } else {
        throw new Error(`stack mark: unknown instruction 0xfc ${sub} at byte ${start} of a function`);
      }
    } else {
      throw new Error(`stack mark: unknown opcode 0x${op.toString(16)} at byte ${start} of a function`);
    }
    out.push(body.subarray(start, pos));
  }
  return [out.bytes(), sets];
}

// Answers the module with the mark added, and how many stack pointer
// updates now lower it.
export function addStackMark(bytes) {
  const secs = sections(bytes);
  let importedGlobals = 0;
  let definedGlobals = 0;
  let sp = -1;
  for (const s of secs) {
    if (s.id === SECTION.import) {
      let [n, p] = readU(s.body, 0);
      for (let i = 0; i < n; i++) {
        [, p] = readName(s.body, p);
        [, p] = readName(s.body, p);
        const kind = s.body[p++];
        if (kind === 0) p = skipLeb(s.body, p);
        else if (kind === 1) {
          p += 1;
          const flags = s.body[p++];
          p = skipLeb(s.body, p);
          if (flags & 1) p = skipLeb(s.body, p);
        } else if (kind === 2) {
          const flags = s.body[p++];
          p = skipLeb(s.body, p);
          if (flags & 1) p = skipLeb(s.body, p);
        } else if (kind === 3) {
          p += 2;
          importedGlobals++;
        } else throw new Error(`stack mark: unknown import kind ${kind}`);
      }
    } else if (s.id === SECTION.global) {
      [definedGlobals] = readU(s.body, 0);
    } else if (s.id === SECTION.export) {
      let [n, p] = readU(s.body, 0);
      for (let i = 0; i < n; i++) {
        let name;
        [name, p] = readName(s.body, p);
        const kind = s.body[p++];
        let index;
        [index, p] = readU(s.body, p);
        if (name === "fg_stack_low") throw new Error("stack mark: the module already has one");
        if (name === "__stack_pointer" && kind === 3) sp = index;
      }
    }
  }
  if (sp < 0) throw new Error("stack mark: the module does not export __stack_pointer");
  const low = importedGlobals + definedGlobals;
  const extra = [0x23, ...u(sp), 0x23, ...u(low), 0x23, ...u(sp), 0x23, ...u(low), 0x49, 0x1b, 0x24, ...u(low)];

  const out = new Out().push(bytes.subarray(0, 8));
  let sets = 0;
  let sawGlobal = false;
  for (const s of secs) {
    if (s.id === SECTION.global) {
      sawGlobal = true;
      const [n, p] = readU(s.body, 0);
      // i32, mutable, initialised to 0 (the glue sets it before each call).
      section(out, SECTION.global, new Out().push(u(n + 1)).push(s.body.subarray(p)).push([0x7f, 0x01, 0x41, 0x00, 0x0b]).bytes());
    } else if (s.id === SECTION.export) {
      if (!sawGlobal) throw new Error("stack mark: the module has no global section");
      const [n, p] = readU(s.body, 0);
      const name = new TextEncoder().encode("fg_stack_low");
      section(out, SECTION.export, new Out().push(u(n + 1)).push(s.body.subarray(p)).push(u(name.length)).push(name).push([0x03]).push(u(low)).bytes());
    } else if (s.id === SECTION.code) {
      let [n, p] = readU(s.body, 0);
      const bodies = new Out().push(u(n));
      for (let i = 0; i < n; i++) {
        let size;
        [size, p] = readU(s.body, p);
        const [body, k] = rewriteBody(s.body.subarray(p, p + size), sp, extra);
        sets += k;
        bodies.push(u(body.length)).push(body);
        p += size;
      }
      section(out, SECTION.code, bodies.bytes());
    } else {
      section(out, s.id, s.body);
    }
  }
  return { bytes: out.bytes(), sets };
}
