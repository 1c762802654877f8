// Shared glue of every WebAssembly engine: loading (streaming compile, plain
// bytes or a base64 data URL), the small WASI layer the modules need, strict
// UTF-8 in and out, the table of script values results travel through, and
// handles of engine objects.

export type Source = string | URL | ArrayBuffer | Uint8Array;

export interface LoadOptions {
  // Used when the platform has no crypto.getRandomValues.
  fallbackRandom?: (out: Uint8Array) => void;
  fetch?: (url: string) => Promise<Response>;
}

// ---- strict UTF-8 -------------------------------------------------------

const DECODER_LIMIT = 2146435072;

// TextEncoder.encodeInto where the platform has no TextEncoder: writes as
// much of `s` as fits whole into `out` and says how far it got.
function encodeIntoFallback(s: string, out: Uint8Array): { read: number; written: number } {
  const room = out.length;
  // ASCII first, a byte a unit with one test each: most texts are nothing
  // else (JSON, base64), and the general loop below costs several times
  // as much per unit.
  const plain = Math.min(s.length, room);
  let i = 0;
  for (; i < plain; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0x80) break;
    out[i] = c;
  }
  let w = i;
  for (; i < s.length; i++) {
    let c = s.charCodeAt(i);
    let units = 1;
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
        units = 2;
      }
    }
    if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd; // lone surrogate, as TextEncoder does
    if (c < 0x80) {
      if (w + 1 > room) break;
      out[w++] = c;
    } else if (c < 0x800) {
      if (w + 2 > room) break;
      out[w++] = 0xc0 | (c >> 6);
      out[w++] = 0x80 | (c & 63);
    } else if (c < 0x10000) {
      if (w + 3 > room) break;
      out[w++] = 0xe0 | (c >> 12);
      out[w++] = 0x80 | ((c >> 6) & 63);
      out[w++] = 0x80 | (c & 63);
    } else {
      if (w + 4 > room) break;
      out[w++] = 0xf0 | (c >> 18);
      out[w++] = 0x80 | ((c >> 12) & 63);
      out[w++] = 0x80 | ((c >> 6) & 63);
      out[w++] = 0x80 | (c & 63);
    }
    i += units - 1;
  }
  return { read: i, written: w };
}

// UTF-8 length of `s` (lone surrogates count as the replacement character's 3).
function utf8Length(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

// Strict UTF-8 decoding where the platform has no TextDecoder (jsc's
// shell). The text is decoded into UTF-16 units a block at a time and each
// block made into a string with one call: a string grown a character at a
// time cost about 60 ms for a 1.4 MB answer, most of a large call there.
// The units go into a plain array, which JavaScriptCore spreads into a
// call's arguments about twice as fast as a typed array. A block holds
// DECODE_BLOCK units and up to one more (a pair's second half), well under
// every engine's limit on a call's arguments.
const DECODE_BLOCK = 8192;
const decodeUnits: number[] = [];

function decodeUtf8Fallback(b: Uint8Array): string {
  const fail = (): never => {
    throw new TypeError("The encoded data was not valid for encoding utf-8");
  };
  const units = decodeUnits;
  const parts: string[] = [];
  const n = b.length;
  let i = 0;
  while (i < n) {
    let u = 0;
    while (u < DECODE_BLOCK && i < n) {
      const c = b[i];
      if (c < 0x80) {
        units[u++] = c;
        i++;
        continue;
      }
      let cp: number;
      if (c >= 0xc2 && c <= 0xdf) {
        if (i + 1 >= n || (b[i + 1] & 0xc0) !== 0x80) fail();
        cp = ((c & 31) << 6) | (b[i + 1] & 63);
        i += 2;
      } else if (c >= 0xe0 && c <= 0xef) {
        if (i + 2 >= n || (b[i + 1] & 0xc0) !== 0x80 || (b[i + 2] & 0xc0) !== 0x80) fail();
        cp = ((c & 15) << 12) | ((b[i + 1] & 63) << 6) | (b[i + 2] & 63);
        i += 3;
        if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) fail();
      } else if (c >= 0xf0 && c <= 0xf4) {
        if (i + 3 >= n || (b[i + 1] & 0xc0) !== 0x80 || (b[i + 2] & 0xc0) !== 0x80 || (b[i + 3] & 0xc0) !== 0x80)
          fail();
        cp = ((c & 7) << 18) | ((b[i + 1] & 63) << 12) | ((b[i + 2] & 63) << 6) | (b[i + 3] & 63);
        i += 4;
        if (cp < 0x10000 || cp > 0x10ffff) fail();
      } else return fail();
      if (cp < 0x10000) {
        units[u++] = cp;
      } else {
        cp -= 0x10000;
        units[u++] = 0xd800 | (cp >> 10);
        units[u++] = 0xdc00 | (cp & 0x3ff);
      }
    }
    units.length = u;
    parts.push(String.fromCharCode.apply(null, units));
  }
  units.length = 0;
  return parts.length === 1 ? parts[0] : parts.join("");
}

const hasTextCodec = typeof TextEncoder !== "undefined" && typeof TextDecoder !== "undefined";
const encoder = hasTextCodec ? new TextEncoder() : null;
let decoder: TextDecoder | null = hasTextCodec ? new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }) : null;
let decoded = 0;

export function utf8Encode(s: string): Uint8Array {
  if (encoder) return encoder.encode(s);
  const out = new Uint8Array(utf8Length(s));
  encodeIntoFallback(s, out);
  return out;
}

// Encodes `s` into `out` (which need not hold all of it), as
// TextEncoder.encodeInto does.
export function utf8EncodeInto(s: string, out: Uint8Array): { read: number; written: number } {
  return encoder ? encoder.encodeInto(s, out) : encodeIntoFallback(s, out);
}

export function utf8Decode(b: Uint8Array): string {
  if (!decoder) return decodeUtf8Fallback(b);
  // The platform's decoder stops working after about 2 GiB of text.
  decoded += b.length;
  if (decoded >= DECODER_LIMIT) {
    decoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
    decoded = b.length;
  }
  return decoder.decode(b);
}

// ---- base64 data URLs ---------------------------------------------------

export function decodeDataUrl(url: string): Uint8Array {
  const comma = url.indexOf(",");
  const data = url.slice(comma + 1);
  const g = globalThis as unknown as {
    atob?: (s: string) => string;
    Buffer?: { from(s: string, enc: string): Uint8Array };
  };
  if (typeof g.atob === "function") {
    const bin = g.atob(data);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  if (g.Buffer && typeof g.Buffer.from === "function") return new Uint8Array(g.Buffer.from(data, "base64"));
  throw new Error("Cannot decode base64-encoded data URL");
}

// ---- reference table ----------------------------------------------------

// Slot 0 stays empty so 0 never names a value; 1 to 4 are fixed.
export class RefTable {
  private slots: unknown[] = [undefined, undefined, null, true, false];
  private free: number[] = [];

  put(v: unknown): number {
    const i = this.free.pop();
    if (i !== undefined) {
      this.slots[i] = v;
      return i;
    }
    this.slots.push(v);
    return this.slots.length - 1;
  }

  take(i: number): unknown {
    if (i <= 4) return this.slots[i];
    const v = this.slots[i];
    this.slots[i] = undefined;
    this.free.push(i);
    return v;
  }

  get size(): number {
    return this.slots.length - 5 - this.free.length;
  }

  // Drops every value a discarded instance left behind.
  clear(): void {
    this.slots.length = 5;
    this.free = [];
  }
}

// ---- the engine instance ------------------------------------------------

export type Arg = string | Uint8Array | number | null | undefined;

// The stack after a call: secrets stay on it once the call returns
// (libsodium's ChaCha20 passes a final block shorter than 64 bytes through a
// stack buffer it never clears, so a 32-byte key that was opened is left
// there). The built modules keep a low-water mark of their stack pointer
// (`fg_stack_low`, added by engines/scripts/stack-mark.mjs); the glue sets it
// to the stack pointer before each call and afterwards zeroes from the mark,
// less STACK_RED_ZONE_BYTES, up to where the call found the pointer. So each
// wipe is as deep as its call went: a hash reaches a few hundred bytes,
// Argon2id about 6.6 KiB, JSON nested to the engine reader's limit of 64
// levels about 11 KiB.
//
// A leaf function whose frame fits in 128 bytes uses them beneath the stack
// pointer without moving it, so they are wiped too.
export const STACK_RED_ZONE_BYTES = 128;
// A module without the mark (a test module) gets this much zeroed instead.
export const STACK_WIPE_BYTES = 32768;
// Texts up to this many UTF-16 units are copied into the module by script.
const SHORT_TEXT = 256;

// A host function's failure, carried back as its result: a script exception
// thrown through the module's frames would skip their clean-up, leaving
// plaintexts unwiped on the heap and the stack pointer lowered for good.
class HostFailure {
  constructor(readonly error: unknown) {}
}

interface Exports {
  memory: WebAssembly.Memory;
  __stack_pointer?: WebAssembly.Global;
  fg_stack_low?: WebAssembly.Global;
  _initialize?: () => void;
  fg_init?: () => number;
  fg_alloc(n: number): number;
  fg_free(p: number, n: number): void;
  [op: string]: unknown;
}

// What a wrapper needs of an engine: its operations by name. `Engine` is the
// real one; tests hand a wrapper a small object answering what a case needs.
export interface EngineCalls {
  call(op: string, ...args: Arg[]): unknown;
}

// What a host function throws to end a call the module cannot go on with
// (its allocator found no room, it exited): the instance is discarded as
// after a trap.
class ModuleStopped extends Error {}

// A call that trapped (out of memory, a fault in the module) leaves the
// instance's heap and globals wherever the trap found them, so every later
// call could trap or answer wrongly. The instance is discarded and a fresh
// one made from the same compiled module; the call that trapped fails with
// this, naming the operation and the trap.
export class EngineTrap extends Error {
  constructor(readonly operation: string, readonly trap: unknown) {
    const why = trap instanceof Error ? trap.message : String(trap);
    super(`${operation}: the engine stopped (${why}) and was started again`);
    this.name = "EngineTrap";
  }
}

export class Engine implements EngineCalls {
  readonly refs = new RefTable();
  private exports!: Exports;
  private sp: WebAssembly.Global | undefined;
  private low: WebAssembly.Global | undefined;
  private module: WebAssembly.Module | null = null;
  private importObject: WebAssembly.Imports | null = null;
  // While a fresh instance is being made asynchronously (a page's main
  // thread refuses to instantiate a large module synchronously).
  private restarting: Promise<void> | null = null;
  // How many times an instance was discarded; handles made by an earlier
  // instance mean nothing to a later one.
  restarts = 0;

  constructor(private readonly random: (out: Uint8Array) => void) {}

  imports(): WebAssembly.Imports {
    const bytesAt = (p: number, n: number) => this.heap().subarray(p, p + n);
    const put = (make: () => unknown): number => {
      try {
        return this.refs.put(make());
      } catch (e) {
        return this.refs.put(new HostFailure(e));
      }
    };
    return {
      fg_host: {
        // Texts are decoded from the module's memory where they lie; bytes
        // are copied out, as the caller keeps them.
        text: (p: number, n: number) => put(() => utf8Decode(bytesAt(p, n))),
        bytes: (p: number, n: number) => put(() => this.heap().slice(p, p + n)),
        json: (p: number, n: number) => put(() => JSON.parse(utf8Decode(bytesAt(p, n)))),
        error: (p: number, n: number) => put(() => new Error(utf8Decode(bytesAt(p, n)))),
        // The module's allocator found no room: the call cannot go on, and
        // the instance is discarded (see `EngineTrap`).
        exhausted: (n: number) => {
          throw new ModuleStopped(exhausted(n >>> 0).message);
        },
      },
      // The few WASI calls a libc reactor makes: randomness, a monotonic
      // clock (the stream engine's watchdog), and stdio that engines never
      // use.
      wasi_snapshot_preview1: {
        clock_time_get: (_id: number, _precision: bigint, out: number) => {
          const ms = typeof performance !== "undefined" ? performance.now() : Date.now();
          new DataView(this.heap().buffer).setBigUint64(out, BigInt(Math.round(ms * 1e6)), true);
          return 0;
        },
        random_get: (p: number, n: number) => {
          // getRandomValues fills at most 65536 bytes at a time.
          for (let o = 0; o < n; o += 65536) this.random(bytesAt(p + o, Math.min(65536, n - o)));
          return 0;
        },
        fd_write: () => 8, // EBADF
        fd_fdstat_get: () => 8,
        fd_close: () => 8,
        fd_seek: () => 8,
        proc_exit: (code: number) => {
          throw new ModuleStopped(`engine exited with ${code}`);
        },
      },
    };
  }

  // The compiled module and imports an instance is made anew from after a trap.
  keep(module: WebAssembly.Module, imports: WebAssembly.Imports): void {
    this.module = module;
    this.importObject = imports;
  }

  // Waits for a fresh instance being made after a trap, if any.
  ready(): Promise<void> {
    return this.restarting ?? Promise.resolve();
  }

  private restart(): void {
    this.restarts++;
    this.refs.clear();
    this.view = new Uint8Array(0);
    const module = this.module, imports = this.importObject;
    if (!module || !imports) throw new Error("engine cannot be started again: its module was not kept");
    let instance: WebAssembly.Instance | null = null;
    try {
      instance = new WebAssembly.Instance(module, imports);
    } catch {
      // Refused synchronously (a large module on a page's main thread).
    }
    if (instance) return this.start(instance);
    this.exports = { memory: new WebAssembly.Memory({ initial: 0 }) } as unknown as Exports;
    this.sp = this.low = undefined;
    const pending: Promise<void> = WebAssembly.instantiate(module, imports).then((instance) => {
      this.start(instance);
      if (this.restarting === pending) this.restarting = null;
    });
    this.restarting = pending;
  }

  start(instance: WebAssembly.Instance): void {
    this.exports = instance.exports as unknown as Exports;
    // Looked up once: an instance's exports are many, and a lookup among
    // them was a measurable part of a small call.
    this.sp = this.exports.__stack_pointer;
    this.low = this.exports.fg_stack_low;
    const sp = this.sp;
    const top = sp ? (sp.value as number) : 0;
    this.markStack(top);
    this.exports._initialize?.();
    if (this.exports.fg_init && this.exports.fg_init() !== 1) throw new Error("engine failed to initialise");
    // Start-up seeds the engine's random generator; nothing of it stays on the stack.
    if (sp) this.wipeStack(top);
  }

  has(op: string): boolean {
    return typeof this.exports[op] === "function";
  }

  // The module's operations: its exported functions other than the glue's
  // own (allocation, start-up).
  operations(): string[] {
    return Object.keys(this.exports).filter(
      (k) => typeof this.exports[k] === "function" && !k.startsWith("fg_") && !k.startsWith("_"),
    );
  }

  // Calls an operation: texts and byte arrays are copied in (and wiped and
  // freed after the call), numbers passed as they are; the result is taken
  // out of the reference table, and an Error result is thrown. Afterwards
  // the stack pointer is back where the call found it and the stack beneath
  // it is zeroed, whatever the call did.
  call(op: string, ...args: Arg[]): unknown {
    return this.invoke(op, args, true);
  }

  // The same for an operation whose arguments and answer are the page's own
  // public data and whose code passes no key material (a tool call's
  // verdict): the stack it leaves holds nothing the wipe is there for, so it
  // is not zeroed. Texts and bytes copied in are still wiped as they are
  // freed, and the stack pointer is put back.
  callPublic(op: string, ...args: Arg[]): unknown {
    return this.invoke(op, args, false);
  }

  private invoke(op: string, args: Arg[], wipe: boolean): unknown {
    if (this.restarting) throw new Error(`${op}: the engine is starting again after a failure; try again`);
    const fn = this.exports[op] as ((...a: number[]) => number) | undefined;
    if (typeof fn !== "function") throw new Error(`engine has no operation ${op}`);
    const sp = this.sp;
    const top = sp ? (sp.value as number) : 0;
    if (wipe) this.markStack(top);
    const raw: number[] = [];
    const owned: [number, number][] = [];
    let trapped = false;
    try {
      for (const a of args) {
        if (typeof a === "number") {
          raw.push(a);
        } else if (a === null || a === undefined) {
          raw.push(0, -1);
        } else if (typeof a === "string") {
          this.putText(a, raw, owned);
        } else {
          const p = this.exports.fg_alloc(a.length);
          // The engine's allocator answers 0 when memory cannot grow; copying
          // there would overwrite the module's own data.
          if (p === 0) throw exhausted(a.length);
          owned.push([p, a.length]);
          this.heap().set(a, p);
          raw.push(p, a.length);
        }
      }
      let r: number;
      try {
        r = fn(...raw);
      } catch (e) {
        // A script exception a host function threw (a failed text decode)
        // leaves the module's state whole: the stack is put back below.
        if (!(e instanceof WebAssembly.RuntimeError || e instanceof ModuleStopped)) throw e;
        // Nothing of the module's state can be trusted after a trap, nor
        // freed or wiped through it: the whole memory goes with the
        // instance, wiped first since it may hold what the call opened.
        trapped = true;
        this.heap().fill(0);
        this.restart();
        throw new EngineTrap(op, e);
      }
      const v = this.refs.take(r < 0 ? -r : r);
      if (v instanceof HostFailure) throw v.error;
      if (r < 0) throw v;
      return v;
    } finally {
      if (!trapped) {
        if (sp) sp.value = top;
        for (const [p, n] of owned) this.exports.fg_free(p, n);
        if (sp && wipe) this.wipeStack(top);
      }
    }
  }

  // A text goes straight into the module's memory, with no encoded copy in
  // script: first into a byte a UTF-16 unit, which holds every ASCII text
  // (base64 ciphertexts, most JSON); a text that needs more has what was
  // written moved into a buffer with room for the rest at its longest
  // (3 bytes a unit), and the first buffer is freed (and so wiped) at once.
  // Each buffer is in `owned` while it holds any of the text.
  private putText(s: string, raw: number[], owned: [number, number][]): void {
    const ex = this.exports;
    const first = ex.fg_alloc(s.length);
    if (first === 0) throw exhausted(utf8Length(s));
    owned.push([first, s.length]);
    // A short text (a name, an id, a small JSON argument) is copied a unit
    // at a time while it is ASCII: cheaper than making a view for the
    // encoder, which a call of a few bytes paid as much as for the rest.
    if (s.length <= SHORT_TEXT) {
      const mem = this.heap();
      let i = 0;
      for (; i < s.length; i++) {
        const c = s.charCodeAt(i);
        if (c >= 0x80) break;
        mem[first + i] = c;
      }
      if (i === s.length) {
        raw.push(first, i);
        return;
      }
    }
    let { read, written } = utf8EncodeInto(s, this.heap().subarray(first, first + s.length));
    let p = first;
    if (read < s.length) {
      const room = written + (s.length - read) * 3;
      const q = ex.fg_alloc(room);
      if (q === 0) throw exhausted(utf8Length(s));
      owned.push([q, room]);
      const mem = this.heap();
      mem.copyWithin(q, first, first + written);
      written += utf8EncodeInto(s.slice(read), mem.subarray(q + written, q + room)).written;
      owned.splice(owned.length - 2, 1);
      ex.fg_free(first, s.length);
      p = q;
    }
    raw.push(p, written);
  }

  // A view of the whole memory, made anew only once the memory grew (growing
  // detaches the buffer, which leaves the old view empty): a view made per
  // copy was a good part of a small call's cost.
  private view = new Uint8Array(0);
  private heap(): Uint8Array {
    if (this.view.byteLength === 0) this.view = new Uint8Array(this.exports.memory.buffer);
    return this.view;
  }

  private markStack(top: number): void {
    const low = this.low;
    if (low) low.value = top;
  }

  // Zeroes the stack beneath `top` as deep as the call went (see
  // STACK_RED_ZONE_BYTES). A call that ended in a trap or a thrown host
  // call lowered the mark as far as it got, so that is covered too.
  private wipeStack(top: number): void {
    const low = this.low;
    const deepest = low ? Math.min(low.value as number, top) - STACK_RED_ZONE_BYTES : top - STACK_WIPE_BYTES;
    const from = Math.max(0, deepest);
    this.heap().fill(0, from, top);
  }
}

function exhausted(n: number): RangeError {
  return new RangeError(`engine memory exhausted: no room for ${n} bytes`);
}

function platformRandom(fallback?: (out: Uint8Array) => void): (out: Uint8Array) => void {
  const c = (globalThis as { crypto?: { getRandomValues?: (a: Uint8Array) => Uint8Array } }).crypto;
  if (c && typeof c.getRandomValues === "function") return (out) => void c.getRandomValues!(out);
  if (fallback) return fallback;
  return () => {
    throw new Error("no cryptographic random source");
  };
}

// Loads and starts an engine module; resolves only once the module's start
// function ran, so no caller sees a half-initialised engine.
export async function loadEngine(source: Source, options: LoadOptions = {}): Promise<Engine> {
  const engine = new Engine(platformRandom(options.fallbackRandom));
  const imports = engine.imports();
  let made: WebAssembly.WebAssemblyInstantiatedSource;
  if (source instanceof ArrayBuffer || source instanceof Uint8Array) {
    made = await WebAssembly.instantiate(source as BufferSource, imports);
  } else {
    const url = String(source);
    if (url.startsWith("data:")) {
      made = await WebAssembly.instantiate(decodeDataUrl(url) as BufferSource, imports);
    } else {
      const doFetch = options.fetch ?? ((u: string) => fetch(u));
      const response = await doFetch(url);
      if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
      const type = response.headers.get("content-type") ?? "";
      if (type.startsWith("application/wasm") && typeof WebAssembly.instantiateStreaming === "function") {
        made = await WebAssembly.instantiateStreaming(response, imports);
      } else {
        made = await WebAssembly.instantiate(await response.arrayBuffer(), imports);
      }
    }
  }
  engine.keep(made.module, imports);
  engine.start(made.instance);
  return engine;
}

// What an engine's index module gives the page: a `load` that starts the
// engine on its first call and hands every later caller that same start
// (once more after a failure, so a fetch that failed can be tried again).
// The index modules never await at top level: an async module that is
// still evaluating when its document navigates away sets WebKit's module
// loader spinning for good, and since same-origin pages share one event
// loop the next page freezes with it.
export function loadOnce<T>(source: URL, make: (engine: Engine) => T): () => Promise<T> {
  let started: Promise<T> | undefined;
  return () => {
    started ??= loadEngine(source).then(make, (e: unknown) => {
      started = undefined;
      throw e;
    });
    return started;
  };
}

// ---- handles of engine objects -----------------------------------------

type Release = (handle: number) => void;
// The engine a handle belongs to, as far as its objects need it: how many
// times its instance was replaced (Engine.restarts).
export interface Restarting {
  readonly restarts: number;
}
interface Held {
  handle: number;
  owner?: Restarting;
  made: number;
}
const registries = new Map<Release, FinalizationRegistry<Held>>();
const current = (h: Held) => !h.owner || h.owner.restarts === h.made;

// Base of script classes that hold a handle into an engine's memory: `free`
// (or `using`) releases it at once, the finalisation registry when the
// object is collected without being freed. A handle made by an instance
// that was since replaced reads as 0, as freed, and is never released:
// the fresh instance numbers its own objects from the start again, and
// the old number may name one of them.
export class EngineObject {
  private readonly held: Held;
  private readonly release: Release;

  constructor(handle: number, release: Release, owner?: Restarting) {
    this.held = { handle, owner, made: owner?.restarts ?? 0 };
    this.release = release;
    let reg = registries.get(release);
    if (!reg && typeof FinalizationRegistry !== "undefined") {
      reg = new FinalizationRegistry<Held>((h) => { if (current(h)) release(h.handle); });
      registries.set(release, reg);
    }
    reg?.register(this, { ...this.held }, this);
  }

  protected get handle(): number {
    return current(this.held) ? this.held.handle : 0;
  }

  free(): void {
    if (this.held.handle === 0) return;
    const live = current(this.held);
    const h = this.held.handle;
    this.held.handle = 0;
    registries.get(this.release)?.unregister(this);
    if (live) this.release(h);
  }

  [Symbol.for("nodejs.dispose")](): void {
    this.free();
  }
}
const dispose = (Symbol as unknown as { dispose?: symbol }).dispose;
if (dispose) {
  (EngineObject.prototype as unknown as Record<symbol, () => void>)[dispose] = function (this: EngineObject) {
    this.free();
  };
}
