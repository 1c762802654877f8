// The file index: what the notes of the workspace link to, read out of
// their texts, for back and forward links, the block index, unlinked
// mentions and the link graph. It is built once from the store and kept
// current by notifyMutation after every save; a File whose text is not on
// this device is indexed by its catalog entry alone and counted in
// deferredBodies. The edge rules are written in features/notes/README.md.
import { live } from "../model/records";
import { blockAt, blockLabel, blocks, findBlockRefs, findEmbeds, type Block } from "../notes/blocks";
import { codeSpans, type Span } from "../notes/code";
import { linkedSpans, mentionMatcher, type Mention } from "../notes/mentions";
import { aliases as aliasesOf } from "../notes/properties";
import { findTags } from "../notes/tags";
import { isInlineTagLink } from "./tags";
import { findWikiLinks, type WikiLink } from "../notes/wikiLinks";
import { displayTitle } from "../model/fileKinds";
import type { Rec } from "../model/records";

export type NodeType = "note" | "task" | "tag" | "folder" | "event" | "contact" | "conversation" | "oruMemory" | (string & {});
export interface NodeRef {
  type: NodeType;
  id: string;
}
export const nodeKey = (n: NodeRef) => `${n.type}:${n.id}`;

export type EdgeType = "wikilink" | "tag" | "folder" | "directory-reference" | "task-link" | "event-link" | "date-ref" |
  "attachment" | "subscription" | "custom" | "liveref";
export interface IndexEdge {
  source: string;
  target: string;
  edgeType: EdgeType;
}

export interface IndexedFile {
  id: string;
  title: string;
  derivedTitle: string;
  profileId: string;
  format: string;
  folderId: string | null;
  tagIds: string[];
  trashed: boolean;
  updatedAt: string;
  // null: the text is not on this device.
  body: string | null;
  lower: string;
  code: readonly Span[];
  // Code and what already links: where no unlinked mention may stand.
  linked: readonly Span[];
  aliases: string[];
  links: WikiLink[];
  blocks: Block[];
  // Each block's shown text, made when first asked for.
  labels: (string | undefined)[];
  blockRefs: { from: number; to: number; id: string }[];
  tagNames: string[];
}

// Where the index reads from: the services over the record store.
export interface IndexSource {
  // Up to size catalogs in id order after the given id (from the first
  // with null), deleted ones included; each with its text where wanted
  // says so (null when it is not kept on this device), read together.
  page(after: string | null, size: number, wanted: (catalog: Rec) => boolean): Promise<{ catalog: Rec; body: string | null }[]>;
  // The texts of these Files, by id, read together.
  bodies(catalogs: readonly Rec[]): Promise<ReadonlyMap<string, string | null>>;
  // One catalog by id, deleted or not.
  catalog(id: string): Promise<Rec | null>;
  records(collection: "tags" | "links" | "folders"): Promise<Rec[]>;
}

// How many Files one read brings, and how often a load under way tells the
// views what it has so far.
export const INDEX_BATCH = 250;
const PROGRESS_MS = 400;
// A turn of the page's event loop between batches, so typing never waits
// for a load.
const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export interface Reference {
  sourceId: string;
  sourceTitle: string;
  kind: "wikilink" | "blockref";
  from: number;
  to: number;
  highlight: string;
  blockText: string;
  breadcrumb: string[];
}

export interface UnlinkedMention extends Mention {
  sourceId: string;
  sourceTitle: string;
  blockText: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function indexFile(catalog: Rec, body: string | null): IndexedFile {
  const text = body ?? "";
  const markdown = (str(catalog.format) || "markdown") === "markdown";
  const code = markdown && body ? codeSpans(text) : [];
  return {
    id: str(catalog.id), title: str(catalog.title), derivedTitle: str(catalog.derivedTitle),
    profileId: str(catalog.profileId) || "human", format: str(catalog.format) || "markdown",
    folderId: typeof catalog.folderId === "string" ? catalog.folderId : null,
    tagIds: Array.isArray(catalog.tagIds) ? catalog.tagIds.map(String) : [],
    trashed: Boolean(catalog.trashedAt) || !live(catalog), updatedAt: str(catalog.updatedAt),
    body: markdown ? body : null, lower: markdown ? text.toLowerCase() : "", code,
    linked: markdown && body ? linkedSpans(text, code) : [],
    aliases: markdown && body ? aliasesOf(text) : [],
    links: markdown && body ? [...findWikiLinks(text, code), ...embedLinks(text, code)] : [],
    blocks: markdown && body ? blocks(text) : [], labels: [],
    blockRefs: markdown && body ? findBlockRefs(text, code) : [],
    tagNames: markdown && body ? [...new Set(findTags(text).map((t) => t.name.toLowerCase()))] : [],
  };
}

// "{{embed [[Title]]}}" links as a wiki link does.
function embedLinks(text: string, code: ReturnType<typeof codeSpans>): WikiLink[] {
  return findEmbeds(text, code).filter((e) => e.title !== null)
    .map((e) => ({ from: e.from, to: e.to, target: e.title!, shown: null }))
    .filter((e) => !findWikiLinks(text.slice(e.from, e.to)).length);
}

type Listener = () => void;

export class WorkspaceIndex {
  private files = new Map<string, IndexedFile>();
  private byTitle = new Map<string, Set<string>>();
  private blockOwner = new Map<string, string>();
  // Each File's place in title order (the collator is slow enough that
  // sorting a query's answers with it costs more than the query), made when
  // first asked for and again after a File came or changed its title.
  private titleOrder: Map<string, number> | null = null;
  private tags: Rec[] = [];
  private links: Rec[] = [];
  private folders: Rec[] = [];
  private listeners = new Set<Listener>();
  private loaded: Promise<void> | null = null;
  // Each File's last change told through notifyMutation, by a running
  // count: a batch read before that change does not overwrite it.
  private changes = 0;
  private changedAt = new Map<string, number>();
  state: "idle" | "loading" | "ready" | "failed" = "idle";

  constructor(private source: IndexSource) {}

  // Reads the workspace in batches, a turn of the page between them; what
  // is read so far is answered while the rest is read.
  load(): Promise<void> {
    this.loaded ??= (async () => {
      this.state = "loading";
      try {
        await this.reloadRecords();
        let told = Date.now();
        for (let after: string | null = null; ;) {
          const at = this.changes;
          const page = await this.source.page(after, INDEX_BATCH, (c) => this.wantsBody(c));
          for (const { catalog, body } of page) if (!this.changedSince(String(catalog.id), at)) this.put(indexFile(catalog, body));
          if (page.length < INDEX_BATCH) break;
          after = String(page[page.length - 1].catalog.id);
          if (Date.now() - told >= PROGRESS_MS) { this.emit(); told = Date.now(); }
          await nextTurn();
        }
        this.state = "ready";
      } catch (e) {
        this.state = "failed";
        this.loaded = null;
        throw e;
      } finally {
        this.emit();
      }
    })();
    return this.loaded;
  }

  // Reads the catalogs again (after writes this tab did not make) and the
  // texts of those that changed.
  async reload(): Promise<void> {
    const at = this.changes;
    const seen = new Set<string>();
    const changed: Rec[] = [];
    for (let after: string | null = null; ;) {
      const page = await this.source.page(after, INDEX_BATCH * 4, () => false);
      for (const { catalog: c } of page) {
        const id = String(c.id);
        seen.add(id);
        const kept = this.files.get(id);
        // An unchanged catalog entry means an unchanged text.
        if (!(kept && kept.updatedAt === String(c.updatedAt ?? "") && !kept.trashed === !c.trashedAt)) changed.push(c);
      }
      if (page.length < INDEX_BATCH * 4) break;
      after = String(page[page.length - 1].catalog.id);
      await nextTurn();
    }
    for (const id of [...this.files.keys()]) if (!seen.has(id) && !this.changedSince(id, at)) this.remove(id);
    for (let i = 0; i < changed.length; i += INDEX_BATCH) {
      const part = changed.slice(i, i + INDEX_BATCH);
      const texts = await this.source.bodies(part.filter((c) => this.wantsBody(c)));
      for (const c of part) if (!this.changedSince(String(c.id), at)) this.put(indexFile(c, texts.get(String(c.id)) ?? null));
    }
    await this.reloadRecords();
    this.emit();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // A File changed: saved holds the catalog and text a save just wrote (no
  // read needed); without it the File is read again from the store.
  async notifyMutation(type: string, id: string, saved?: { catalog: Rec; content: string }): Promise<void> {
    if (type === "note" || type === "file") {
      const mine = ++this.changes;
      this.changedAt.set(id, mine);
      if (saved) this.put(indexFile(saved.catalog, saved.content));
      else {
        const catalog = await this.source.catalog(id);
        const body = catalog && this.wantsBody(catalog) ? (await this.source.bodies([catalog])).get(id) ?? null : null;
        // A later change of the same File was told meanwhile: it holds.
        if (this.changedAt.get(id) === mine) {
          if (catalog) this.put(indexFile(catalog, body));
          else this.remove(id);
        }
      }
    } else await this.reloadRecords();
    this.emit();
  }

  private changedSince(id: string, at: number): boolean {
    return (this.changedAt.get(id) ?? 0) > at;
  }

  // Every File that is not in the trash.
  notes(): Iterable<IndexedFile> {
    return this.sources();
  }

  deferredBodies(): number {
    let n = 0;
    for (const f of this.files.values()) if (!f.trashed && f.format === "markdown" && f.body === null) n++;
    return n;
  }

  catalog(id: string): IndexedFile | null {
    return this.files.get(id) ?? null;
  }

  // The notes of the profile whose title, derived title or alias is the
  // text (ignoring case), the most recently changed first.
  findByTitle(text: string, profileId: string): IndexedFile[] {
    const ids = this.byTitle.get(text.trim().toLowerCase());
    if (!ids) return [];
    return [...ids].map((id) => this.files.get(id)!)
      .filter((f) => f.profileId === profileId && !f.trashed)
      .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : -1));
  }

  blocksOf(fileId: string): Block[] {
    return this.files.get(fileId)?.blocks ?? [];
  }

  blockById(blockId: string): { fileId: string; block: Block } | null {
    const fileId = this.blockOwner.get(blockId.toLowerCase());
    const block = fileId ? this.files.get(fileId)?.blocks.find((b) => b.id === blockId.toLowerCase()) : undefined;
    return fileId && block ? { fileId, block } : null;
  }

  referencesTo(blockId: string): Reference[] {
    const id = blockId.toLowerCase();
    const out: Reference[] = [];
    for (const f of this.sources()) for (const r of f.blockRefs) if (r.id === id) out.push(this.reference(f, "blockref", r.from, r.to));
    return out;
  }

  // Every wiki link to the note and every reference to one of its blocks,
  // from other Files.
  backlinks(node: NodeRef): Reference[] {
    const target = this.files.get(node.id);
    if (!target) return [];
    const out: Reference[] = [];
    const own = new Set(target.blocks.map((b) => b.id).filter((id): id is string => id !== null));
    for (const f of this.sources()) {
      if (f.id === target.id) continue;
      for (const l of f.links) if (this.resolves(l.target, f.profileId, target.id)) out.push(this.reference(f, "wikilink", l.from, l.to));
      for (const r of f.blockRefs) if (own.has(r.id)) out.push(this.reference(f, "blockref", r.from, r.to));
    }
    return out;
  }

  // The notes this note links to (wiki links only), each once; a title
  // without a note has targetId null.
  forwardLinks(node: NodeRef): { title: string; targetId: string | null }[] {
    const f = this.files.get(node.id);
    if (!f) return [];
    const seen = new Map<string, { title: string; targetId: string | null }>();
    for (const l of f.links) {
      const target = this.findByTitle(l.target, f.profileId).find((t) => t.id !== f.id) ?? null;
      const key = target ? target.id : `?${l.target.toLowerCase()}`;
      if (!seen.has(key)) seen.set(key, { title: target ? displayTitle(target) : l.target, targetId: target?.id ?? null });
    }
    return [...seen.values()];
  }

  // The notes that link to this one, each once.
  incomingNotes(node: NodeRef): IndexedFile[] {
    const ids = new Set(this.backlinks(node).filter((r) => r.kind === "wikilink").map((r) => r.sourceId));
    return [...ids].map((id) => this.files.get(id)!);
  }

  unlinkedMentions(node: NodeRef): UnlinkedMention[] {
    const target = this.files.get(node.id);
    if (!target) return [];
    const terms = [displayTitle(target), ...target.aliases].filter((t) => t.trim() && t !== "Untitled");
    if (!terms.length) return [];
    const first = mentionMatcher(terms);
    const found: { place: number; mention: UnlinkedMention }[] = [];
    const order = this.titleOrdering();
    for (const f of this.files.values()) {
      if (f.trashed || f.id === target.id || f.profileId !== target.profileId || f.body === null) continue;
      const m = first(f.body, f.lower, f.linked);
      if (!m) continue;
      const at = blockAt(f.blocks, m.from);
      found.push({ place: order.get(f.id)!, mention: { from: m.from, to: m.to, term: m.term, text: m.text, sourceId: f.id, sourceTitle: displayTitle(f),
        blockText: at >= 0 ? labelOf(f, at) : "" } });
    }
    return found.sort((a, b) => a.place - b.place).map((x) => x.mention);
  }

  // Equal titles keep one fixed order.
  private titleOrdering(): Map<string, number> {
    if (!this.titleOrder) {
      const all = [...this.files.values()].map((f) => ({ id: f.id, title: displayTitle(f) }));
      all.sort((a, b) => byTitle.compare(a.title, b.title));
      this.titleOrder = new Map(all.map((f, i) => [f.id, i]));
    }
    return this.titleOrder;
  }

  // Every node the index knows by itself, with its title: the Files not in
  // the trash (type "note"), the tags and the folders. Nodes that only links
  // name (tasks, events, …) come with the edges.
  nodes(): { ref: NodeRef; title: string; format?: string }[] {
    const out: { ref: NodeRef; title: string; format?: string }[] = [];
    for (const f of this.sources()) out.push({ ref: { type: "note", id: f.id }, title: displayTitle(f), format: f.format });
    for (const t of this.tags) if (live(t)) out.push({ ref: { type: "tag", id: str(t.id) }, title: str(t.name) });
    for (const d of this.folders) if (live(d)) out.push({ ref: { type: "folder", id: str(d.id) }, title: str(d.name) });
    return out;
  }

  edges(): IndexEdge[] {
    const out: IndexEdge[] = [];
    const tagByName = new Map<string, Rec>();
    for (const t of this.tags) if (live(t)) tagByName.set(`${str(t.profileId)}\u0000${str(t.name).toLowerCase()}`, t);
    const add = (source: NodeRef, target: NodeRef, edgeType: EdgeType) => out.push({ source: nodeKey(source), target: nodeKey(target), edgeType });
    // A note's inline tag links restate what its text says; they stand in
    // for it only where the text is not on this device.
    const deferred = new Set<string>();
    for (const f of this.sources()) {
      if (f.body === null) deferred.add(f.id);
      const note = { type: "note", id: f.id };
      const linked = new Set<string>();
      for (const l of f.links)
        for (const t of this.findByTitle(l.target, f.profileId))
          if (t.id !== f.id && !linked.has(t.id)) { linked.add(t.id); add(note, { type: "note", id: t.id }, "wikilink"); }
      const referenced = new Set<string>();
      for (const r of f.blockRefs) {
        const owner = this.blockOwner.get(r.id);
        if (owner && owner !== f.id && !referenced.has(owner)) { referenced.add(owner); add(note, { type: "note", id: owner }, "liveref"); }
      }
      const tagIds = new Set(f.tagIds);
      for (const name of f.tagNames) {
        const t = tagByName.get(`${f.profileId}\u0000${name}`);
        if (t) tagIds.add(str(t.id));
      }
      for (const id of tagIds) add(note, { type: "tag", id }, "tag");
      if (f.folderId) add(note, { type: "folder", id: f.folderId }, "folder");
    }
    for (const folder of this.folders)
      if (live(folder) && typeof folder.parentId === "string") add({ type: "folder", id: str(folder.id) }, { type: "folder", id: folder.parentId }, "folder");
    for (const l of this.links) {
      if (!live(l) || (isInlineTagLink(l) && !deferred.has(str(l.sourceId)))) continue;
      const type = str(l.targetType);
      const edgeType: EdgeType = type === "task" ? "task-link" : type === "event" ? "event-link" : (str(l.kind) as EdgeType) || "custom";
      add({ type: str(l.sourceType), id: str(l.sourceId) }, { type, id: str(l.targetId) }, edgeType);
    }
    return out;
  }

  private wantsBody(catalog: Rec): boolean {
    return (str(catalog.format) || "markdown") === "markdown" && live(catalog);
  }

  private async reloadRecords() {
    [this.tags, this.links, this.folders] = await Promise.all([
      this.source.records("tags"), this.source.records("links"), this.source.records("folders"),
    ]);
  }

  private *sources(): Generator<IndexedFile> {
    for (const f of this.files.values()) if (!f.trashed) yield f;
  }

  private resolves(title: string, profileId: string, id: string): boolean {
    const ids = this.byTitle.get(title.trim().toLowerCase());
    return !!ids && ids.has(id) && this.files.get(id)!.profileId === profileId;
  }

  private reference(f: IndexedFile, kind: Reference["kind"], from: number, to: number): Reference {
    const at = blockAt(f.blocks, from);
    const breadcrumb: string[] = [];
    for (let p = at >= 0 ? f.blocks[at].parent : null; p !== null; p = f.blocks[p].parent) breadcrumb.unshift(labelOf(f, p));
    return {
      sourceId: f.id, sourceTitle: displayTitle(f), kind, from, to, highlight: (f.body ?? "").slice(from, to),
      blockText: at >= 0 ? labelOf(f, at) : "", breadcrumb,
    };
  }

  private put(file: IndexedFile) {
    const before = this.files.get(file.id);
    if (!before || displayTitle(before) !== displayTitle(file)) this.titleOrder = null;
    this.remove(file.id);
    this.files.set(file.id, file);
    for (const t of new Set([file.title, file.derivedTitle, ...file.aliases].map((t) => t.trim().toLowerCase()).filter(Boolean))) {
      let set = this.byTitle.get(t);
      if (!set) this.byTitle.set(t, (set = new Set()));
      set.add(file.id);
    }
    for (const b of file.blocks) if (b.id) this.blockOwner.set(b.id, file.id);
  }

  private remove(id: string) {
    const old = this.files.get(id);
    if (!old) return;
    this.files.delete(id);
    for (const t of [old.title, old.derivedTitle, ...old.aliases]) this.byTitle.get(t.trim().toLowerCase())?.delete(id);
    for (const b of old.blocks) if (b.id && this.blockOwner.get(b.id) === id) this.blockOwner.delete(b.id);
  }

  private emit() {
    for (const l of [...this.listeners]) l();
  }
}

const byTitle = new Intl.Collator();
const labelOf = (f: IndexedFile, block: number) => (f.labels[block] ??= blockLabel(f.blocks[block]));

export { displayTitle };
