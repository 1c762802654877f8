// Keeps the double's state in a folder, so that as the local service it
// survives a restart and a crash. Every answer waits for commit(): what the
// request changed is on disk (written and fsynced) before the client hears
// that it happened, so an acknowledged write is never lost.
//
// The folder holds
//   state.json      everything but the fact logs and the object bytes,
//                   replaced whole (written beside, fsynced, renamed);
//   facts.jsonl     the fact logs, one appended line per fact;
//   objects/KEY     the uploaded sealed bytes, one file per object.
// Facts and objects are written before the snapshot that names them: a
// crash between the two leaves facts the snapshot does not need, never a
// snapshot pointing at nothing. A line torn by a crash was never
// acknowledged and is cut off when the folder is opened again.
import {
  closeSync, existsSync, fsyncSync, ftruncateSync, mkdirSync, openSync, readFileSync, renameSync, writeSync,
} from "node:fs";
import { join } from "node:path";
import { restoreFact } from "./sync.mjs";

// What a restart keeps of the state's own fields: the configuration comes
// from the command line again, the clock offset and the outbox (mail
// already delivered) belong to one run.
const TRANSIENT = new Set(["config", "initialConfig", "clockOffsetMs", "outbox", "sync"]);

// --- encoding ---------------------------------------------------------------
// JSON with Maps, Sets and Buffers tagged, and objects reachable twice (the
// link and the code of one sign-in share their entry, so spending one spends
// both) written once and referred to afterwards.

function countRefs(value, counts) {
  if (!value || typeof value !== "object" || Buffer.isBuffer(value)) return;
  const n = counts.get(value) ?? 0;
  counts.set(value, n + 1);
  if (n) return;
  const children = value instanceof Map ? [...value.keys(), ...value.values()] : value instanceof Set ? [...value] : Object.values(value);
  for (const c of children) countRefs(c, counts);
}

function encode(value, counts, ids) {
  if (value === undefined) return undefined;
  if (!value || typeof value !== "object") return value;
  if (Buffer.isBuffer(value)) return { $buf: value.toString("base64") };
  if (ids.has(value)) return { $ref: ids.get(value) };
  const shared = counts.get(value) > 1;
  if (shared) ids.set(value, ids.size + 1);
  const enc = (v) => encode(v, counts, ids);
  let out;
  if (value instanceof Map) out = { $map: [...value].map(([k, v]) => [enc(k), enc(v)]) };
  else if (value instanceof Set) out = { $set: [...value].map(enc) };
  else if (Array.isArray(value)) out = { $arr: value.map((v) => enc(v) ?? null) };
  else out = { $obj: Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined).map(([k, v]) => [k, enc(v)])) };
  if (shared) out.$id = ids.get(value);
  return out;
}

function decode(value, ids) {
  if (!value || typeof value !== "object") return value;
  if ("$buf" in value) return Buffer.from(value.$buf, "base64");
  if ("$ref" in value) return ids.get(value.$ref);
  const dec = (v) => decode(v, ids);
  let out;
  if ("$map" in value) { out = new Map(); if (value.$id) ids.set(value.$id, out); for (const [k, v] of value.$map) out.set(dec(k), dec(v)); }
  else if ("$set" in value) { out = new Set(); if (value.$id) ids.set(value.$id, out); for (const v of value.$set) out.add(dec(v)); }
  else if ("$arr" in value) { out = []; if (value.$id) ids.set(value.$id, out); for (const v of value.$arr) out.push(dec(v)); }
  else { out = {}; if (value.$id) ids.set(value.$id, out); for (const [k, v] of Object.entries(value.$obj)) out[k] = dec(v); }
  return out;
}

function snapshotOf(st) {
  const own = Object.fromEntries(Object.entries(st).filter(([k]) => !TRANSIENT.has(k)));
  if (st.sync) {
    const { logs: _logs, objects, ...rest } = st.sync;
    own.sync = { ...rest, objects: new Map([...objects].map(([k, o]) => [k, { ...o, bytes: undefined, stored: !!o.bytes }])) };
  }
  const counts = new Map();
  countRefs(own, counts);
  return JSON.stringify(encode(own, counts, new Map()));
}

// --- files ------------------------------------------------------------------

function syncDir(dir) {
  const fd = openSync(dir, "r");
  try { fsyncSync(fd); } finally { closeSync(fd); }
}

function writeDurably(dir, name, bytes) {
  const tmp = join(dir, `.${name}.tmp`);
  const fd = openSync(tmp, "w", 0o600);
  try { writeSync(fd, bytes); fsyncSync(fd); } finally { closeSync(fd); }
  renameSync(tmp, join(dir, name));
  syncDir(dir);
}

const objectFile = (key) => Buffer.from(key).toString("base64url");

// Reads the fact lines up to the last whole one and cuts a torn tail off.
function readFacts(path) {
  if (!existsSync(path)) return [];
  const bytes = readFileSync(path);
  const end = bytes.lastIndexOf(0x0a) + 1;
  if (end < bytes.length) {
    const fd = openSync(path, "r+");
    try { ftruncateSync(fd, end); fsyncSync(fd); } finally { closeSync(fd); }
  }
  return bytes.subarray(0, end).toString("utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

// Opens (or starts) the folder and loads what it holds into the state.
export function openStore(dir, st) {
  mkdirSync(join(dir, "objects"), { recursive: true, mode: 0o700 });
  const factsPath = join(dir, "facts.jsonl");
  const statePath = join(dir, "state.json");

  if (existsSync(statePath)) {
    const loaded = decode(JSON.parse(readFileSync(statePath, "utf8")), new Map());
    const { sync, ...own } = loaded;
    Object.assign(st, own);
    if (sync) {
      st.sync = { ...sync, logs: new Map() };
      for (const [key, o] of st.sync.objects) {
        if (o.stored) o.bytes = readFileSync(join(dir, "objects", objectFile(key)));
        delete o.stored;
      }
    }
  }
  for (const { log, fact } of readFacts(factsPath)) restoreFact(st, log, fact);

  // How much of each log and which objects are already on disk.
  let written = new Map();
  let writtenSync = st.sync;
  const storedObjects = new Set();
  for (const [key, log] of st.sync?.logs ?? []) written.set(key, log.facts.length);
  for (const [key, o] of st.sync?.objects ?? []) if (o.bytes) storedObjects.add(key);
  let factsFd = openSync(factsPath, "a", 0o600);
  let lastSnapshot = existsSync(statePath) ? readFileSync(statePath, "utf8") : null;

  function writeObjects() {
    for (const [key, o] of st.sync?.objects ?? []) {
      if (!o.bytes || storedObjects.has(key)) continue;
      writeDurably(join(dir, "objects"), objectFile(key), o.bytes);
      storedObjects.add(key);
    }
  }

  // A log that shrank or a sync state that was replaced (a reset) is
  // written anew; otherwise the facts past what is on disk are appended.
  function writeFacts() {
    const logs = st.sync?.logs ?? new Map();
    const rewrite = st.sync !== writtenSync || [...written].some(([k, n]) => (logs.get(k)?.facts.length ?? 0) < n);
    if (rewrite) {
      closeSync(factsFd);
      factsFd = openSync(factsPath, "w", 0o600);
      written = new Map();
      writtenSync = st.sync;
    }
    const lines = [];
    for (const [key, log] of logs) {
      const from = written.get(key) ?? 0;
      for (const fact of log.facts.slice(from)) lines.push(JSON.stringify({ log: key, fact }) + "\n");
      written.set(key, log.facts.length);
    }
    if (lines.length) writeSync(factsFd, lines.join(""));
    if (lines.length || rewrite) fsyncSync(factsFd);
  }

  return {
    // Called before every answer; a state no request changed costs one
    // encoding and no write.
    commit() {
      writeObjects();
      writeFacts();
      const snapshot = snapshotOf(st);
      if (snapshot === lastSnapshot) return;
      writeDurably(dir, "state.json", snapshot);
      lastSnapshot = snapshot;
    },
  };
}
