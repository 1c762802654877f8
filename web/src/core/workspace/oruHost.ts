// What the assistant's actions may call in this workspace: the engine asks
// for one service method at a time (core/engines/oru.ts runs the steps), and
// only the methods named here answer, so an action reaches nothing of the
// workspace but what the assistant's tools are for.
import type { WorkspaceServices } from "./services";
import { ORU_NOTES_FILE } from "../notes/systemIds";
import { blockRows, collapsedBlock, movedListItem, referencedBlock } from "../notes/blockEdits";
import { loadRuntimeFiles } from "../store/runtime";
import { readEditorPrefs } from "../notes/editorPrefs";
import type { Rec } from "../model/records";

// One page request with redirects left to the engine, which checks every
// address again before it asks for the next.
export interface OruWebRequest {
  url: string;
  method: "GET";
  redirect: "manual";
}
export interface OruWebAnswer {
  status: number;
  // A redirect's target, resolved against the request's address.
  location?: string;
  contentType?: string;
  body?: string;
}
export type OruFetch = (url: string, init: { method: string; redirect: "manual"; signal?: AbortSignal }) => Promise<Response>;

// Pages larger than this are cut before the engine sees them.
export const ORU_WEB_BODY_LIMIT = 2 * 1024 * 1024;

// The label a page's bytes are written in, as a browser finds it: a byte
// order mark first, then the charset the response's Content-Type names,
// then (for a page that names none) a <meta> charset or an XML declaration
// in its first 1,024 bytes; UTF-8 when nothing names one.
export function pageEncoding(bytes: Uint8Array, contentType: string): string {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return "utf-8";
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return "utf-16be";
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return "utf-16le";
  const named = /;\s*charset\s*=\s*(?:"([^"]*)"|([^;\s]*))/i.exec(contentType);
  const fromHeader = supported(named?.[1] ?? named?.[2] ?? "");
  if (fromHeader) return fromHeader;
  // Only ASCII matters to the scan, so the first bytes read as Latin-1.
  let head = "";
  for (let i = 0; i < Math.min(bytes.length, 1024); i++) head += String.fromCharCode(bytes[i]);
  const meta = /<meta\b[^>]*?\bcharset\s*=\s*["']?\s*([A-Za-z0-9_.:-]+)/i.exec(head.replace(/<!--[\s\S]*?-->/g, ""))
    ?? /^\s*<\?xml\b[^>]*\bencoding\s*=\s*["']([A-Za-z0-9_.:-]+)["']/i.exec(head);
  const fromPage = supported(meta?.[1] ?? "");
  // A page that says it is UTF-16 in bytes that scan as ASCII is not.
  if (fromPage?.startsWith("utf-16")) return "utf-8";
  if (fromPage === "x-user-defined") return "windows-1252";
  return fromPage ?? "utf-8";
}

// The label's canonical name, or nothing for one the platform cannot decode.
function supported(label: string): string | null {
  if (!label.trim()) return null;
  try {
    return new TextDecoder(label.trim()).encoding;
  } catch {
    return null;
  }
}

// Windows-1252's bytes 0x80-0x9F (the rest are Latin-1's). Decoded here:
// some script runtimes' decoders read the label as ISO-8859-1 and give
// C1 control characters for the dashes and quotes these bytes are.
const CP1252_HIGH = "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ";

export function decodePage(bytes: Uint8Array, contentType: string): string {
  const encoding = pageEncoding(bytes, contentType);
  if (encoding !== "windows-1252") return new TextDecoder(encoding).decode(bytes);
  let out = "";
  for (let i = 0; i < bytes.length; i += 8192) {
    const chunk = bytes.subarray(i, i + 8192);
    out += String.fromCharCode(...chunk).replace(/[\x80-\x9f]/g, (c) => CP1252_HIGH[c.charCodeAt(0) - 0x80]);
  }
  return out;
}

export function oruWebHost(fetcher: OruFetch) {
  return {
    async fetch(request: OruWebRequest): Promise<OruWebAnswer> {
      const res = await fetcher(request.url, { method: "GET", redirect: "manual" });
      const location = res.headers.get("location");
      if (res.status >= 300 && res.status < 400)
        return { status: res.status, ...(location ? { location: new URL(location, request.url).href } : {}) };
      const contentType = res.headers.get("content-type") ?? "";
      const reader = res.body?.getReader();
      const chunks: Uint8Array[] = [];
      let size = 0;
      while (reader) {
        const { done, value } = await reader.read();
        if (done) break;
        const room = ORU_WEB_BODY_LIMIT - size;
        chunks.push(value.length > room ? value.subarray(0, room) : value);
        size += Math.min(value.length, room);
        if (size >= ORU_WEB_BODY_LIMIT) {
          await reader.cancel();
          break;
        }
      }
      const bytes = new Uint8Array(size);
      let at = 0;
      for (const c of chunks) { bytes.set(c, at); at += c.length; }
      return { status: res.status, contentType, body: decodePage(bytes, contentType) };
    },
  };
}

const bind = <T extends object, K extends keyof T>(target: T, names: readonly K[]) =>
  Object.fromEntries(names.map((n) => [n, (target[n] as (...a: unknown[]) => unknown).bind(target)])) as Pick<T, K>;

export function oruHostServices(s: WorkspaceServices, options: { profileId?: string; web?: ReturnType<typeof oruWebHost> } = {}) {
  return {
    profileId: options.profileId ?? "human",
    tasks: bind(s.tasks, ["get", "list", "create", "update", "setCompleted", "archive"] as const),
    taskLists: bind(s.taskLists, ["list", "create", "update", "archive"] as const),
    files: bind(s.files, ["list", "getCatalog", "open", "create", "save", "move", "trash", "restore", "rename", "setPinned"] as const),
    folders: bind(s.folders, ["create"] as const),
    tags: bind(s.tags, ["list", "create"] as const),
    links: bind(s.links, ["list", "get", "createWithId"] as const),
    events: bind(s.planning.events, ["get", "create", "update", "archive", "occurrences"] as const),
    routines: bind(s.planning.routines, ["listConfigs", "putConfig", "listEntries", "putEntry"] as const),
    // The calendar's and the note editor's settings as they read on screen;
    // the engine says which the assistant may change and checks the value.
    settings: (() => {
      const read = async () => ({ calendar: await s.planning.settings.get(), editor: readEditorPrefs(await s.userSettings.read()) });
      return {
        read,
        async write(area: "calendar" | "editor", field: string, value: unknown) {
          if (area === "calendar") await s.planning.settings.put({ [field]: value });
          else {
            const stored = (await s.userSettings.read()).editor;
            const editor = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Rec) : {};
            await s.userSettings.write({ editor: { ...editor, [field]: value } });
          }
          return read();
        },
      };
    })(),
    // A note's blocks, and edits of one at a time saved as the note's new
    // text; the engine checks the assistant may see and change the note.
    blocks: (() => {
      const text = async (fileId: string) => {
        const opened = await s.files.open(fileId);
        if (!opened) throw new Error("the note is gone");
        return opened;
      };
      const edit = async <T extends { text: string }>(fileId: string, change: (content: string) => T) => {
        const opened = await text(fileId);
        const done = change(opened.file.content);
        if (done.text !== opened.file.content) await s.files.save(opened, { content: done.text });
        const { text: _t, ...rest } = done;
        return rest;
      };
      return {
        list: async (fileId: string) => blockRows((await text(fileId)).file.content),
        reference: (fileId: string, n: number) => edit(fileId, (c) => referencedBlock(c, n, () => crypto.randomUUID())),
        setCollapsed: (fileId: string, n: number, on: boolean) => edit(fileId, (c) => collapsedBlock(c, n, on)),
        move: (fileId: string, n: number, target: number, place: "before" | "after") => edit(fileId, (c) => movedListItem(c, n, target, place)),
      };
    })(),
    // A note to self goes under its title at the end of the assistant's
    // notes, written as the store writes the assistant's runtime notes.
    memories: {
      async append(title: string, text: string) {
        const opened = await s.files.open(ORU_NOTES_FILE);
        if (!opened) throw new Error("the notes File is gone");
        const content = (await loadRuntimeFiles()).oruWriteBody(opened.file.content, title, text, new Date().toISOString());
        return s.files.save(opened, { content });
      },
    },
    ...(options.web ? { web: options.web } : {}),
  };
}
