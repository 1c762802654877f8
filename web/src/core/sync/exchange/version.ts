// Version vectors and their hash: the identity of one version of a record
// on the wire, the same on every device whatever order the writers were
// listed in.
import { ExchangeError } from "./errors";
import { sha256HexOfText } from "./sha256";
import type { Version } from "./types";

const PRINTABLE_ASCII = /^[\x20-\x7e]{1,256}$/;

export function checkVersion(version: unknown): Version {
  if (!version || typeof version !== "object" || Array.isArray(version)) throw new ExchangeError("v2_invalid_version");
  let entries = 0;
  for (const writer in version) {
    if (!Object.prototype.hasOwnProperty.call(version, writer)) continue;
    if (!PRINTABLE_ASCII.test(writer)) throw new ExchangeError("v2_unsupported_writer_encoding");
    const n = (version as Record<string, unknown>)[writer];
    if (typeof n !== "number" || !Number.isSafeInteger(n) || n <= 0) throw new ExchangeError("v2_invalid_version");
    entries++;
  }
  if (entries === 0) throw new ExchangeError("v2_invalid_version");
  return version as Version;
}

// Writer ids are printable ASCII, so ordering by code unit is ordering by
// byte: the text is the same on every device. It is JSON of the entries in
// that order, so a version already in order (as this runtime keeps them)
// is its own JSON text.
export function versionText(version: Version): string {
  const writers = Object.keys(version);
  let ordered = true;
  for (let i = 1; i < writers.length && ordered; i++) ordered = writers[i - 1] < writers[i];
  if (ordered) return JSON.stringify(version);
  // The default order of sort is by UTF-16 code unit.
  writers.sort();
  let text = "{";
  for (let i = 0; i < writers.length; i++) {
    const w = writers[i];
    text += (i ? "," : "") + JSON.stringify(w) + ":" + version[w];
  }
  return text + "}";
}

// The same entries, whatever their order.
export function sameVersion(a: Version, b: Version): boolean {
  let n = 0;
  for (const w in a) {
    if (a[w] !== b[w]) return false;
    n++;
  }
  return n === Object.keys(b).length;
}

// Many records carry the same version (one written once by one writer,
// say): the hashes of recent version texts are kept, a bounded few.
const HASHES = new Map<string, string>();
const HASHES_KEPT = 1024;

export function hashOfVersionText(text: string): string {
  let hash = HASHES.get(text);
  if (hash === undefined) {
    hash = sha256HexOfText(text);
    if (HASHES.size >= HASHES_KEPT) HASHES.clear();
    HASHES.set(text, hash);
  }
  return hash;
}

// The versions whose hash was computed here, by that hash, a bounded few:
// a fact naming one of them is checked by comparing its entries, without
// building its text. A kept version passed every check, and a version with
// the same entries passes them too.
const VERSIONS_BY_HASH = new Map<string, Version>();

// The hash of a fact's version (checked as checkVersion does) for
// comparing with the hash the fact names.
export function factVersionHash(version: unknown, named: unknown): string {
  if (typeof named === "string" && version && typeof version === "object" && !Array.isArray(version)) {
    const known = VERSIONS_BY_HASH.get(named);
    if (known && sameVersion(version as Version, known)) return named;
  }
  const hash = hashOfVersionText(versionText(checkVersion(version)));
  if (hash === named) {
    if (VERSIONS_BY_HASH.size >= HASHES_KEPT) VERSIONS_BY_HASH.clear();
    VERSIONS_BY_HASH.set(hash, { ...(version as Version) });
  }
  return hash;
}

export function versionHash(version: Version): string {
  return hashOfVersionText(versionText(checkVersion(version)));
}
