// Files dropped anywhere on the application wait here for the import
// screen, which takes them once.
import { directSubfolders, type Dropped } from "./classify";
import { fromDomFile, type SourceFile } from "./readers/types";

export interface DropHandOff {
  files: SourceFile[];
  folder?: { name: string; directories: string[] };
}

let pending: DropHandOff | null = null;
const listeners = new Set<() => void>();

export function handOff(drop: DropHandOff): void {
  pending = drop;
  for (const l of listeners) l();
}

export function takeDrop(): DropHandOff | null {
  const d = pending;
  pending = null;
  return d;
}

export function onDrop(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function droppedShape(d: DropHandOff): Dropped {
  return { files: d.files.map((f) => ({ name: f.name, path: f.path })), folder: d.folder };
}

// The file system entries of a drop (a folder comes with its whole tree).
interface Entry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?(ok: (f: File) => void, fail: (e: unknown) => void): void;
  createReader?(): { readEntries(ok: (entries: Entry[]) => void, fail: (e: unknown) => void): void };
}

async function walkEntry(entry: Entry, prefix: string, out: SourceFile[]): Promise<void> {
  const path = prefix ? `${prefix}/${entry.name}` : entry.name;
  if (entry.isFile && entry.file) {
    const file = await new Promise<File>((ok, fail) => entry.file!(ok, fail));
    out.push(fromDomFile(file, path));
    return;
  }
  if (!entry.isDirectory || !entry.createReader) return;
  const reader = entry.createReader();
  // A directory reader answers in batches until it answers none.
  for (;;) {
    const batch = await new Promise<Entry[]>((ok, fail) => reader.readEntries(ok, fail));
    if (!batch.length) break;
    for (const child of batch) await walkEntry(child, path, out);
  }
}

export async function readDataTransfer(dt: DataTransfer): Promise<DropHandOff> {
  const entries = [...dt.items]
    .map((item) => (item.webkitGetAsEntry?.() ?? null) as unknown as Entry | null)
    .filter((e): e is Entry => e !== null);
  if (!entries.length) return { files: [...dt.files].map((f) => fromDomFile(f)) };
  const files: SourceFile[] = [];
  for (const e of entries) await walkEntry(e, "", files);
  const single = entries.length === 1 && entries[0].isDirectory ? entries[0] : null;
  if (!single) return { files };
  return { files, folder: { name: single.name, directories: directSubfolders(files.map((f) => f.path), single.name) } };
}

// Files chosen with a folder picker carry the folder's name first.
export function pickedFolder(files: SourceFile[]): DropHandOff["folder"] {
  const first = files[0]?.path.split("/")[0];
  if (!first || !files.every((f) => f.path.startsWith(`${first}/`))) return undefined;
  return { name: first, directories: directSubfolders(files.map((f) => f.path), first) };
}
