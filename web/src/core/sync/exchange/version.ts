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
// byte: the text is the same on every device.
export function versionText(version: Version): string {
  const writers = Object.keys(version);
  if (writers.length > 1) writers.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  let text = "{";
  for (let i = 0; i < writers.length; i++) {
    const w = writers[i];
    // Only a quote or a backslash needs escaping in printable ASCII.
    text += (i ? "," : "") + (w.includes('"') || w.includes("\\") ? JSON.stringify(w) : '"' + w + '"') + ":" + String(version[w]);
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

export function versionHash(version: Version): string {
  return sha256HexOfText(versionText(checkVersion(version)));
}
