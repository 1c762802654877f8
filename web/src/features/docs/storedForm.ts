// What a Doc's stored text holds and how it is written back. Three forms
// are read: the envelope (the document with its page setup and palette),
// a bare Tiptap document, and any other text as HTML. A save always writes
// the envelope. A JSON object that is neither of the first two (written by
// a newer version or damaged) is not read as HTML: the editor would store
// its own reading over it, so it is refused and the Doc opens read-only.
import { generateJSON, getSchema, type JSONContent } from "@tiptap/core";
import { Node as PMNode, type Schema } from "@tiptap/pm/model";
import { docExtensions } from "./extensions";
import { readPageSetup, type PageSetup } from "./pageSetup";

export const ENVELOPE_TYPE = "docs-envelope";
export const ENVELOPE_ROOT_REFUSED = "Stored Docs envelope must contain a Tiptap document root";
export const NOT_A_DOC = "Stored Docs content is JSON but neither a Docs envelope nor a Tiptap document";
export const SCHEMA_REFUSED = "Stored Docs document does not fit the editor's schema";

export type Palette = Record<string, number>;

export interface DocState {
  doc: JSONContent;
  pageSetup: PageSetup;
  palette: Palette;
}

export type StoredForm = "new" | "envelope" | "tiptap" | "html";
export type ReadResult = { form: StoredForm; state: DocState } | { error: string };

let schema: Schema | null = null;
export const docSchema = () => (schema ??= getSchema(docExtensions()));

export const emptyDoc = (): JSONContent => ({ type: "doc", content: [{ type: "paragraph" }] });

// Colours "#rrggbb" in lower-case hex to non-negative integers, in key order;
// anything else is dropped.
export function readPalette(value: unknown): Palette {
  const out: Palette = {};
  if (!value || typeof value !== "object" || Array.isArray(value)) return out;
  for (const [k, v] of Object.entries(value)) {
    if (/^#[0-9a-f]{6}$/.test(k) && typeof v === "number" && Number.isInteger(v) && v >= 0) out[k] = v;
  }
  return out;
}

const isRoot = (v: unknown): v is JSONContent =>
  !!v && typeof v === "object" && !Array.isArray(v) && (v as { type?: unknown }).type === "doc";

// The document as the editor's schema reads it: nodes or marks it does not
// know, or content in the wrong place, refuse the whole document.
function checkedDoc(doc: JSONContent): JSONContent | null {
  try {
    const node = PMNode.fromJSON(docSchema(), doc);
    node.check();
    return node.toJSON() as JSONContent;
  } catch {
    return null;
  }
}

function parseJson(text: string): { value: unknown } | null {
  const t = text.trim();
  if (!t.startsWith("{")) return null;
  try {
    return { value: JSON.parse(t) };
  } catch {
    return null;
  }
}

export function readStored(content: string): ReadResult {
  if (content.trim() === "") return { form: "new", state: { doc: emptyDoc(), pageSetup: readSetupOrThrow(undefined), palette: {} } };
  const json = parseJson(content);
  if (json && json.value && typeof json.value === "object" && !Array.isArray(json.value)) {
    const v = json.value as Record<string, unknown>;
    if (v.type === ENVELOPE_TYPE) {
      if (!isRoot(v.doc)) return { error: ENVELOPE_ROOT_REFUSED };
      const setup = readPageSetup(v.pageSetup);
      if ("error" in setup) return setup;
      const doc = checkedDoc(v.doc);
      if (!doc) return { error: SCHEMA_REFUSED };
      return { form: "envelope", state: { doc, pageSetup: setup.setup, palette: readPalette(v.palette) } };
    }
    if (isRoot(v)) {
      const doc = checkedDoc(v);
      if (!doc) return { error: SCHEMA_REFUSED };
      return { form: "tiptap", state: { doc, pageSetup: readSetupOrThrow(undefined), palette: {} } };
    }
    return { error: NOT_A_DOC };
  }
  const doc = checkedDoc(generateJSON(content, docExtensions()) as JSONContent);
  if (!doc) return { error: SCHEMA_REFUSED };
  return { form: "html", state: { doc, pageSetup: readSetupOrThrow(undefined), palette: {} } };
}

function readSetupOrThrow(v: unknown): PageSetup {
  const r = readPageSetup(v);
  if ("error" in r) throw new Error(r.error);
  return r.setup;
}

export const parseDoc = (content: string): DocState | undefined => {
  const r = readStored(content);
  return "error" in r ? undefined : r.state;
};

export function serializeDoc(s: DocState): string {
  return JSON.stringify({ type: ENVELOPE_TYPE, doc: s.doc, pageSetup: s.pageSetup, palette: s.palette });
}

// The document's text, one line per block: what version history compares.
export function docLines(doc: JSONContent): string {
  const lines: string[] = [];
  const inline = (n: JSONContent): string => n.type === "text" ? n.text ?? "" : n.type === "hardBreak" ? " " : (n.content ?? []).map(inline).join("");
  const walk = (n: JSONContent) => {
    if (n.type === "pageBreak") return void lines.push("— page break —");
    if (n.type === "horizontalRule") return void lines.push("———");
    if (n.type === "image") return void lines.push(`[image${n.attrs?.alt ? `: ${n.attrs.alt}` : ""}]`);
    const kids = n.content ?? [];
    if (kids.length && kids.every((k) => k.type === "text" || k.type === "hardBreak" || k.type === "image")) {
      const prefix = n.type === "heading" ? "#".repeat(Number(n.attrs?.level ?? 1)) + " " : "";
      return void lines.push(prefix + inline(n));
    }
    if (!kids.length && (n.type === "paragraph" || n.type === "heading")) return void lines.push("");
    kids.forEach(walk);
  };
  walk(doc);
  return lines.join("\n");
}

export const storedLines = (content: string): string => {
  const s = parseDoc(content);
  return s ? docLines(s.doc) : content;
};
