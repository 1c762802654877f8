// A copy of a File sent in a chat: the message names the File and carries
// the key and digest of its data, which travels sealed as an attachment
// (a note's text does not fit in a message). The receiver fetches and
// checks the data only when it saves the copy. Both the description and
// the data are outside input: read only through these checks.
export const FILE_COPY_KIND = "file-copy";
export const FILE_DATA_LIMIT_BYTES = 10 * 1024 * 1024;
const MAX_TITLE = 500;
const FORMAT = /^[a-z][a-z0-9-]{0,39}$/;

export const NO_FILE_DATA = "The file data was not included. Ask the sender to send it again.";
export const FETCHING = "Fetching attachments…";
export const NOT_FETCHED = "Attachments could not be fetched.";
export const partlyFetched = (failed: number, all: number) => `${failed} of ${all} attachments couldn't be fetched.`;
export const UNREADABLE_COPY = "This file could not be read.";

export interface FileSnapshot {
  title: string;
  format: string;
  content: string;
}

export interface FileData {
  mediaId: string;
  key: string;
  sha256: string;
  size: number;
}

export interface FileCopyContent {
  v: 1;
  kind: typeof FILE_COPY_KIND;
  title: string;
  format: string;
  sourceFileId: string;
  data?: FileData;
}

export type CopyReading = { ok: true; copy: FileCopyContent & { data: FileData } } | { ok: false; reason: string };

const text = (v: unknown, max: number) => (typeof v === "string" ? v.slice(0, max) : null);

export function readFileCopy(content: unknown): CopyReading {
  let c: Record<string, unknown>;
  try { c = JSON.parse(String(content)) as Record<string, unknown>; } catch { return { ok: false, reason: UNREADABLE_COPY }; }
  if (!c || typeof c !== "object" || c.v !== 1 || c.kind !== FILE_COPY_KIND) return { ok: false, reason: UNREADABLE_COPY };
  const title = text(c.title, MAX_TITLE);
  const format = typeof c.format === "string" && FORMAT.test(c.format) ? c.format : null;
  const sourceFileId = text(c.sourceFileId, 200);
  if (title === null || !format || sourceFileId === null) return { ok: false, reason: UNREADABLE_COPY };
  const d = c.data as Record<string, unknown> | undefined;
  if (!d || typeof d !== "object") return { ok: false, reason: NO_FILE_DATA };
  if (typeof d.mediaId !== "string" || !/^md_[A-Za-z0-9_-]{22}$/.test(d.mediaId) || typeof d.key !== "string" || !/^[A-Za-z0-9+/]{43}=$/.test(d.key)
    || typeof d.sha256 !== "string" || !/^[0-9a-f]{64}$/.test(d.sha256)
    || !Number.isInteger(d.size) || (d.size as number) < 1 || (d.size as number) > FILE_DATA_LIMIT_BYTES) return { ok: false, reason: NO_FILE_DATA };
  return {
    ok: true,
    copy: { v: 1, kind: FILE_COPY_KIND, title, format, sourceFileId, data: { mediaId: d.mediaId, key: d.key, sha256: d.sha256, size: d.size as number } },
  };
}

// The opened data: the same format the message named, a text content.
export function readSnapshot(bytes: Uint8Array, expected: FileCopyContent): FileSnapshot {
  let s: Record<string, unknown>;
  try { s = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes)) as Record<string, unknown>; } catch { throw new Error(NO_FILE_DATA); }
  if (!s || typeof s !== "object" || s.v !== 1 || typeof s.content !== "string" || s.format !== expected.format) throw new Error(NO_FILE_DATA);
  return { title: typeof s.title === "string" ? s.title.slice(0, MAX_TITLE) : expected.title, format: expected.format, content: s.content };
}

export const snapshotBytes = (s: FileSnapshot) => new TextEncoder().encode(JSON.stringify({ v: 1, title: s.title, format: s.format, content: s.content }));
