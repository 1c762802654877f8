// The assistant's reading of a Page: its blocks in order as the stored page
// holds them, each with its kind's label and the words it shows. And its
// edits of the Page's text: text or headings added, a text block's words
// replaced, a block removed, each by the block's number as the reading
// numbers them, written as the screen writes it (core/workspace/assistantEdit);
// a configured block (Inventory, Button …) is set up on the Page's screen.
// A whole Page composed, its theme set and its links listed go through the
// render engine's page model the screen uses (its block rules, its theme
// colours, its links); what is composed is checked against the Page
// editor's own schema, and an address the Page would not open is left out.
import { getSchema, type JSONContent } from "@tiptap/core";
import type { Schema } from "@tiptap/pm/model";
import type { Rec } from "../../core/model/records";
import { fileKind } from "../../core/model/fileKinds";
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { initRender, render } from "../../core/render";
import { ATOM, isEmptyBody, parsePage, serializePage, type PageState } from "./model";
import { blockType, refusalText } from "./blocks";
import { CONFIGURE, type Field } from "./configure";
import { pageExtensions } from "./extensions";
import { hasScheme, linkHref, linkKindLabel, mediaIdOf, safeHref, textLinkAllowed, webImage } from "./links";

const PAGE: StoredKind<PageState> = { parse: parsePage, serialize: serializePage, unreadable: "the Page's content cannot be read, so it is left as it is" };

export interface PageBlockEdit { block?: number; text?: string; after?: number }

// The blocks as the reading lists them, each with its place in the page.
function listed(doc: JSONContent): { node: JSONContent; at: number }[] {
  return (doc.content ?? []).flatMap((node, at) => (node.type === ATOM || wordsOf(node).trim() ? [{ node, at }] : []));
}

function textBlocks(text: string): JSONContent[] {
  return text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean).map((l) => {
    const h = /^(#{1,3}) +(.*)$/.exec(l);
    return h ? { type: "heading", attrs: { level: h[1].length }, content: [{ type: "text", text: h[2].trim() }] } : { type: "paragraph", content: [{ type: "text", text: l }] };
  }).filter((n) => n.content[0].text);
}

// A block's words: its text's runs as they are, the blocks inside it (a
// list's items, a quote's lines) a space apart.
const wordsOf = (n: JSONContent): string => {
  if (n.type === "text") return n.text ?? "";
  if (n.type === "hardBreak") return " ";
  const kids = n.content ?? [];
  return kids.map(wordsOf).join(kids.some((k) => k.type === "text" || k.type === "hardBreak") ? "" : " ");
};

// The first texts a configured block carries (its title, heading, name …).
function blockWords(block: unknown): string {
  if (!block || typeof block !== "object") return "";
  const b = block as Record<string, unknown>;
  for (const k of ["name", "title", "heading", "label", "content", "text", "alt"]) if (typeof b[k] === "string" && b[k]) return (b[k] as string).trim();
  return "";
}

export interface PageComposeItem { text?: string; kind?: string; fields?: Record<string, unknown> }
export interface PageThemeEdit { palette?: string; source?: string; primary?: string; accent?: string; background?: string }
export interface PageComposeEdit { blocks?: PageComposeItem[]; theme?: PageThemeEdit }
export interface PageLinkQuery { query?: string; limit?: number }
// One link of a Page: the block it is in (as the reading numbers them), the
// words it shows, where it goes, and what stops it when something does.
export interface PageLink { block: number; where: string; label: string; target: string; note: string }

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : "");

const NOT_OPENED = "shown as words: a Page opens only web, mail and phone addresses";
const NOT_ADDRESS = "shown as words, not an address";
const linkNote = (href: string, allowed: boolean) => (allowed ? "" : hasScheme(href) ? NOT_OPENED : NOT_ADDRESS);
const GONE = "gone: the Page shows “This File is no longer here.”";

// The Page editor's schema, what the screen's editor holds a Page in.
let schema: Schema | null = null;
const editorSchema = () => (schema ??= getSchema(pageExtensions({ newId: () => "", refused: () => {}, host: { mount: () => ({ update() {}, destroy() {} }) } })));

const newId = () => `block-${crypto.randomUUID()}`;
const pageJson = (p: PageState) => ({ version: 1, editor: "inline", ...p.extra, doc: p.doc });

// Words with their marks: **bold**, *italic* and [words](address). A link
// the link editor would not set keeps its words, and its address is named
// in `dropped`.
function inline(line: string, dropped: string[]): JSONContent[] {
  const out: JSONContent[] = [];
  const push = (text: string, marks?: JSONContent["marks"]) => { if (text) out.push(marks ? { type: "text", text, marks } : { type: "text", text }); };
  // An address may hold one level of parentheses, as addresses do.
  const re = /\[([^\]\n]+)\]\(((?:[^()\s]|\([^()\s]*\))*)\)|\*\*([^*\n]+)\*\*|\*([^*\n]+)\*/g;
  let at = 0;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    push(line.slice(at, m.index));
    if (m[1] !== undefined) {
      const href = m[2].trim();
      if (textLinkAllowed(href)) push(m[1], [{ type: "link", attrs: { href } }]);
      else { dropped.push(href); push(m[1]); }
    } else if (m[3] !== undefined) push(m[3], [{ type: "bold" }]);
    else push(m[4], [{ type: "italic" }]);
    at = m.index + m[0].length;
  }
  push(line.slice(at));
  return out;
}

// Written text as the editor's blocks: a line per block; "#", "##" or "###"
// and a space a heading, "- " a bulleted and "1. " a numbered list's item,
// "> " a quote, "---" a divider line.
function written(text: string, dropped: string[]): JSONContent[] {
  const out: JSONContent[] = [];
  const para = (l: string): JSONContent => { const c = inline(l, dropped); return c.length ? { type: "paragraph", content: c } : { type: "paragraph" }; };
  for (const raw of text.split(/\r?\n/)) {
    const l = raw.trim();
    if (!l) continue;
    const h = /^(#{1,3}) +(.+)$/.exec(l);
    if (h) { out.push({ type: "heading", attrs: { level: h[1].length }, content: inline(h[2].trim(), dropped) }); continue; }
    if (/^(-{3,}|\*{3,})$/.test(l)) { out.push({ type: "horizontalRule" }); continue; }
    const item = /^[-*] +(.+)$/.exec(l), num = /^\d+[.)] +(.+)$/.exec(l), quoted = /^> ?(.*)$/.exec(l);
    const group = item ? "bulletList" : num ? "orderedList" : quoted ? "blockquote" : null;
    if (!group) { out.push(para(l)); continue; }
    const words = (item ?? num ?? quoted)![1].trim();
    const child = group === "blockquote" ? para(words) : { type: "listItem", content: [para(words)] };
    const last = out[out.length - 1];
    if (last?.type === group) last.content!.push(child);
    else out.push({ type: group, content: [child] });
  }
  return out;
}

// An address a configured block would open, or "" (named in `dropped`)
// for one it would not: a handle or a plain name is kept as the words it is.
function address(href: string, given: string, dropped: string[]): string {
  if (!hasScheme(href) || safeHref(href)) return given;
  dropped.push(given.trim());
  return "";
}
function imageSource(src: string, dropped: string[]): string {
  if (!src.trim() || webImage(src.trim()) || mediaIdOf(src)) return src;
  dropped.push(src.trim());
  return "";
}

// A configured block's fields as its Configure form holds them: only its
// fields, each of its type, addresses as the page opens them.
function fieldsOf(fields: readonly Field[], given: Obj, where: string, dropped: string[]): Obj {
  const out: Obj = {};
  for (const [key, v] of Object.entries(given)) {
    const f = fields.find((x) => x.key === key);
    if (!f) throw new Error(`${where}: ${key} is not one of its fields${fields.length ? ` (${fields.map((x) => x.key).join(", ")})` : ""}`);
    out[key] = valueOf(f, v, `${where}: ${key}`, dropped, given);
  }
  return out;
}

function valueOf(f: Field, v: unknown, where: string, dropped: string[], siblings: Obj): unknown {
  const wrong = (what: string) => new Error(`${where} is ${what}`);
  const strings = (x: unknown) => Array.isArray(x) && x.every((t) => typeof t === "string");
  switch (f.type) {
    case "text": case "textarea": case "time": case "colour":
      if (typeof v !== "string") throw wrong("text");
      // A header's or a Links block's link: a URL or a handle.
      return f.key === "value" && "kind" in siblings ? address(linkHref(str(siblings.kind), v), v, dropped) : v;
    case "url":
      if (typeof v !== "string") throw wrong("text");
      return f.key === "src" || f.key === "image" ? imageSource(v, dropped) : address(v, v, dropped);
    case "number":
      if (v === null) return v;
      if (typeof v !== "number" || !Number.isFinite(v) || (f.min !== undefined && v < f.min)) throw wrong(f.min !== undefined ? `a number of at least ${f.min}` : "a number");
      return v;
    case "checkbox":
      if (typeof v !== "boolean") throw wrong("true or false");
      return v;
    case "select":
      if (!f.options.some(([o]) => o === v)) throw wrong(`one of ${f.options.map(([o]) => JSON.stringify(o)).join(", ")}`);
      return v;
    case "list":
      if (!Array.isArray(v) || !v.every(isObj)) throw wrong("a list of objects");
      return v.map((x, i) => fieldsOf(f.fields, x, `${where} ${i + 1}`, dropped));
    case "hours": {
      const days = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"];
      if (!isObj(v) || !Object.entries(v).every(([d, t]) => days.includes(d) && typeof t === "string")) throw wrong(`the hours by day (${days.join(", ")}), each as text`);
      return v;
    }
    case "tags": case "formats":
      if (!strings(v)) throw wrong("a list of texts");
      return v;
    case "folder":
      if (v !== null && typeof v !== "string") throw wrong("a folder's id");
      return v;
    case "file":
      if (typeof v !== "string") throw wrong("a File's id");
      return v;
  }
}

// The render engine's refusal in the words the Page's screen uses.
function refusedBy(e: unknown): string {
  const m = e instanceof Error ? e.message : String(e);
  const [code, detail = ""] = m.split(/:\s*(.*)/s);
  const label = (k: string) => blockType(k.trim())?.label ?? k.trim();
  switch (code) {
    case "page_block_limit": return `a Page holds one ${label(detail)} block`;
    case "page_block_kind_unknown": return `the Page holds a block of a kind not known here (${detail.trim()})`;
    case "page_invalid": return detail.trim();
    default: return refusalText(m).replace(/\.$/, "");
  }
}

function themeOf(e: PageThemeEdit): Obj {
  const t: Obj = {};
  for (const k of ["palette", "source", "primary", "accent", "background"] as const) if (e[k] !== undefined) t[k] = e[k];
  // Colours given are the page's own.
  if (t.source === undefined && (t.primary !== undefined || t.accent !== undefined)) t.source = "page";
  return t;
}

const themeAtom = (doc: JSONContent) => (doc.content ?? []).find((n) => n.type === ATOM && n.attrs?.kind === "theme");

// The page the render engine answered, as the screen keeps it.
function rendered(text: string): PageState {
  const p = parsePage(text);
  if (!p) throw new Error("the page engine's answer cannot be read");
  return p;
}

export function pagesHost(s: WorkspaceServices) {
  async function engine() {
    if (!(await initRender())) throw new Error("the page engine could not be loaded");
  }

  // A File the assistant may name: there, not deleted, not kept from it.
  async function visibleFile(id: string): Promise<Rec | "kept" | null> {
    const f = await s.files.getCatalog(id);
    if (!f || f.deletedAt) return null;
    return f.oruAccess === false ? "kept" : f;
  }
  // The profile's tags by id, read once per call when a block names any.
  const tagReader = () => {
    let read: Promise<Map<string, string>> | null = null;
    return () => (read ??= s.tags.list({ profileId: "human" }).then((ts) => new Map(ts.map((t) => [t.id, t.name]))));
  };

  // What a configured block composed by the assistant names must be there,
  // as its Configure form only offers what is.
  async function targetsExist(kind: string, b: Obj, where: string, tagNames: () => Promise<Map<string, string>>) {
    if ((kind === "file" || kind === "stream") && str(b.fileId)) {
      const f = await visibleFile(str(b.fileId));
      if (!f || f === "kept") throw new Error(`${where}: there is no File with the id ${str(b.fileId)}`);
      if (f.trashedAt) throw new Error(`${where}: "${String(f.title ?? "")}" is in Trash`);
      if (kind === "stream" && f.format !== "stream") throw new Error(`${where}: "${String(f.title ?? "")}" is not a Script`);
    }
    if (kind === "notes" && str(b.folderId) && !(await s.folders.get(str(b.folderId)))) throw new Error(`${where}: there is no folder with the id ${str(b.folderId)}`);
    if (Array.isArray(b.tagIds) && b.tagIds.length) {
      const names = await tagNames();
      const unknown = (b.tagIds as string[]).find((t) => !names.has(t));
      if (unknown !== undefined) throw new Error(`${where}: there is no tag with the id ${unknown}`);
    }
  }

  // The Files, folder and tags a block shows, as the Page would show them.
  async function workspaceLinks(kind: string, b: Obj, tagNames: () => Promise<Map<string, string>>): Promise<Omit<PageLink, "block" | "where">[]> {
    const out: Omit<PageLink, "block" | "where">[] = [];
    if ((kind === "file" || kind === "stream") && str(b.fileId)) {
      const id = str(b.fileId);
      const f = await visibleFile(id);
      if (!f) out.push({ label: str(b.title), target: `File ${id}`, note: GONE });
      else if (f === "kept") out.push({ label: "", target: `File ${id}`, note: "a File kept from Oru" });
      else {
        const k = fileKind(String(f.format ?? "markdown"));
        const note = f.trashedAt ? "in Trash" : kind === "stream" && f.format !== "stream" ? "not a Script, so its button runs nothing" : "";
        out.push({ label: str(b.title) || String(f.title || k.defaultTitle), target: `${k.label} ${k.route}/${id}`, note });
      }
    }
    if (kind === "notes" && str(b.folderId)) {
      const folder = await s.folders.get(str(b.folderId));
      out.push(folder ? { label: folder.name, target: `folder ${folder.id}`, note: "" } : { label: "", target: `folder ${str(b.folderId)}`, note: "gone: the block lists no Files" });
    }
    if ((kind === "notes" || kind === "tasks") && Array.isArray(b.tagIds)) {
      const names = await tagNames();
      for (const t of b.tagIds as unknown[]) {
        const id = String(t);
        out.push(names.has(id) ? { label: names.get(id)!, target: `tag ${id}`, note: "" }
          : { label: "", target: `tag ${id}`, note: kind === "tasks" ? "gone: no task matches the block" : "gone: no File has it" });
      }
    }
    return out;
  }

  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Page is gone");
      const page = parsePage(opened.file.content);
      if (!page) throw new Error("the Page's content cannot be read");
      return (page.doc.content ?? []).flatMap((n) => {
        if (n.type === ATOM) {
          const kind = String(n.attrs?.kind ?? "");
          return [{ label: blockType(kind)?.label ?? kind, text: blockWords(n.attrs?.block) }];
        }
        const text = wordsOf(n).trim();
        if (!text) return [];
        return [{ label: n.type === "heading" ? `Heading ${Number(n.attrs?.level ?? 1)}` : "Text", text }];
      });
    },
    // Text or headings after the block named (at the start with 0, at the
    // end without it): a line per block, "#", "##" or "###" and a space
    // making a heading.
    add: (fileId: string, e: PageBlockEdit) => editStored(s, fileId, PAGE, (page) => {
      const blocks = textBlocks(e.text ?? "");
      if (!blocks.length) throw new Error("the text is empty");
      const content = [...(page.doc.content ?? [])];
      const list = listed(page.doc);
      let at = content.length;
      if (e.after !== undefined) {
        if (e.after !== 0 && !list[e.after - 1]) throw new Error(`there is no block ${e.after}; the Page has blocks 1 to ${list.length}`);
        at = e.after === 0 ? 0 : list[e.after - 1].at + 1;
      } else {
        // In place of the empty lines the page ends with.
        while (at > 0 && content[at - 1].type === "paragraph" && !wordsOf(content[at - 1]).trim()) at--;
      }
      content.splice(at, 0, ...blocks);
      const from = listed({ type: "doc", content: content.slice(0, at) }).length + 1;
      return { doc: { ...page, doc: { ...page.doc, content } }, result: { from, count: blocks.length } };
    }),
    // A text block's or a heading's words; a configured block is not text.
    update: (fileId: string, e: PageBlockEdit) => editStored(s, fileId, PAGE, (page) => {
      const list = listed(page.doc);
      const hit = list[(e.block ?? 0) - 1];
      if (!hit) throw new Error(`there is no block ${e.block}; the Page has blocks 1 to ${list.length}`);
      if (hit.node.type !== "paragraph" && hit.node.type !== "heading")
        throw new Error(`block ${e.block} is ${hit.node.type === ATOM ? "a configured block, set up on the Page's screen" : "not text"}`);
      const text = (e.text ?? "").replace(/\s*\r?\n\s*/g, " ").trim();
      if (!text) throw new Error("the text is empty; remove the block instead");
      const content = [...(page.doc.content ?? [])];
      content[hit.at] = { ...hit.node, content: [{ type: "text", text }] };
      return { doc: { ...page, doc: { ...page.doc, content } }, result: { block: e.block, before: wordsOf(hit.node).trim() } };
    }),
    remove: (fileId: string, e: PageBlockEdit) => editStored(s, fileId, PAGE, (page) => {
      const list = listed(page.doc);
      const hit = list[(e.block ?? 0) - 1];
      if (!hit) throw new Error(`there is no block ${e.block}; the Page has blocks 1 to ${list.length}`);
      const content = (page.doc.content ?? []).filter((_, i) => i !== hit.at);
      const doc = { ...page.doc, content: content.length ? content : [{ type: "paragraph" }] };
      // As the screen refuses a change that empties the page.
      if (isEmptyBody(doc)) throw new Error("it is the Page's last block, and a Page is not emptied");
      const label = hit.node.type === ATOM ? blockType(String(hit.node.attrs?.kind ?? ""))?.label ?? String(hit.node.attrs?.kind ?? "") : hit.node.type === "heading" ? "Heading" : "Text";
      return { doc: { ...page, doc }, result: { block: e.block, kind: label, before: hit.node.type === ATOM ? blockWords(hit.node.attrs?.block) : wordsOf(hit.node).trim() } };
    }),
    // The whole Page anew from the blocks given, in order: written text
    // (see `written`) or configured blocks with their Configure fields; its
    // theme kept, or set from `theme`.
    compose: async (fileId: string, e: PageComposeEdit) => {
      await engine();
      const tags = tagReader();
      const dropped: string[] = [];
      const nodes: JSONContent[] = [];
      for (const [i, item] of (e.blocks ?? []).entries()) {
        const where = `block ${i + 1}`;
        const hasText = typeof item.text === "string", kind = item.kind;
        if (hasText === (typeof kind === "string")) throw new Error(`${where} is either text or a configured block of a kind`);
        if (hasText) {
          if (item.fields !== undefined) throw new Error(`${where} is text, which has no fields`);
          nodes.push(...written(item.text!, dropped));
          continue;
        }
        const type = blockType(kind!);
        // A theme is the Page's theme, given as such; a Form is bound to a
        // workflow's Sheet on the Page's screen.
        if (!type || kind === "theme" || kind === "form") throw new Error(`${where}: there is no ${kind} block to compose`);
        if (item.fields !== undefined && !isObj(item.fields)) throw new Error(`${where}: its fields are an object`);
        const block = fieldsOf(CONFIGURE[kind!] ?? [], item.fields ?? {}, `${where} (${type.label})`, dropped);
        await targetsExist(kind!, block, `${where} (${type.label})`, tags);
        nodes.push({ type: ATOM, attrs: { id: newId(), kind, block } });
      }
      const theme = e.theme ? themeOf(e.theme) : null;
      return editStored(s, fileId, PAGE, (page) => {
        const kept = themeAtom(page.doc);
        let made: PageState;
        try {
          made = rendered(render.pageCompose({ version: 1, editor: "inline", ...page.extra }, kept ? [...nodes, kept] : nodes, theme && { ...theme, id: newId() }, {}));
        } catch (err) {
          throw new Error(refusedBy(err));
        }
        const doc = editorDoc(made.doc);
        // As the screen refuses a change that empties the page.
        if (isEmptyBody(doc)) throw new Error("nothing given would show on the Page, and a Page is not emptied");
        const t = themeAtom(doc);
        return { doc: { doc, extra: made.extra }, result: { count: listed(doc).length, theme: t ? str((t.attrs?.block as Obj).palette) : null, dropped } };
      });
    },
    // The Page's theme block (made when it has none) with the fields given
    // over what it holds, checked as the Configure form's are.
    setTheme: async (fileId: string, e: PageThemeEdit) => {
      const theme = themeOf(e);
      if (!Object.keys(theme).length) throw new Error("nothing to set: give the palette, the colours or the background");
      await engine();
      return editStored(s, fileId, PAGE, (page) => {
        let made: PageState;
        try {
          made = rendered(render.pageSetTheme(pageJson(page), { ...theme, id: newId() }));
        } catch (err) {
          throw new Error(refusedBy(err));
        }
        const next = themeAtom(made.doc)!;
        // The theme block alone is taken from the engine's answer, as the
        // screen takes a configured block: the rest stays as stored.
        const content = [...(page.doc.content ?? [])];
        const at = content.findIndex((n) => n.type === ATOM && n.attrs?.kind === "theme");
        if (at >= 0) content[at] = next;
        else {
          let end = content.length;
          while (end > 0 && content[end - 1].type === "paragraph" && !wordsOf(content[end - 1]).trim()) end--;
          content.splice(end, 0, next);
          // The editor keeps an empty paragraph after an atom that ends the page.
          if (end === content.length - 1) content.push({ type: "paragraph" });
        }
        const b = (next.attrs?.block ?? {}) as Obj;
        return { doc: { ...page, doc: { ...page.doc, content } }, result: { added: at < 0, palette: str(b.palette), source: str(b.source), primary: str(b.primary), accent: str(b.accent), background: str(b.background) } };
      });
    },
    // Every link the Page holds, in the order of its blocks: the addresses
    // of its text and its configured blocks (as the render engine finds
    // them), and the Files, folders and tags its blocks show, each checked
    // against the workspace. Those whose words or target hold `query`.
    async links(fileId: string, q: PageLinkQuery = {}) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the Page is gone");
      const page = parsePage(opened.file.content);
      if (!page) throw new Error("the Page's content cannot be read");
      await engine();
      const tags = tagReader();
      const all: PageLink[] = [];
      for (const [i, { node }] of listed(page.doc).entries()) {
        const block = i + 1;
        let found: { href: string; label: string }[];
        try {
          found = JSON.parse(render.pageLinkInventory({ doc: { type: "doc", content: [node] } }, "", 0)) as { href: string; label: string }[];
        } catch {
          throw new Error("the Page's content cannot be read");
        }
        if (node.type !== ATOM) {
          const where = node.type === "heading" ? `Heading ${Number(node.attrs?.level ?? 1)}` : "Text";
          for (const l of found) all.push({ block, where, label: l.label, target: l.href, note: linkNote(l.href, textLinkAllowed(l.href)) });
          continue;
        }
        const kind = String(node.attrs?.kind ?? "");
        const b = isObj(node.attrs?.block) ? node.attrs.block : {};
        const where = blockType(kind)?.label ?? kind;
        for (const l of found) {
          // A header's or a Links block's link is named by its kind.
          const byKind = (kind === "header" || kind === "links") && linkKindLabel(l.label) !== l.label;
          const target = byKind ? linkHref(l.label, l.href) : l.href;
          all.push({ block, where, label: byKind ? linkKindLabel(l.label) : l.label, target, note: linkNote(target, !!safeHref(target)) });
        }
        all.push(...(await workspaceLinks(kind, b, tags)).map((l) => ({ block, where, ...l })));
      }
      const query = (q.query ?? "").trim().toLowerCase();
      const matching = query ? all.filter((l) => l.label.toLowerCase().includes(query) || l.target.toLowerCase().includes(query)) : all;
      return { links: matching.slice(0, q.limit ?? 100), total: matching.length };
    },
  };
}

// The composed page as the Page editor holds it: every node and mark one
// of the editor's, in the editor's own form.
function editorDoc(doc: JSONContent): JSONContent {
  try {
    const node = editorSchema().nodeFromJSON(doc);
    node.check();
    return node.toJSON() as JSONContent;
  } catch {
    throw new Error("what was composed does not fit the Page editor");
  }
}
