// The "V2 Files" area: catalog records of every document kind and their
// payloads, with the open and save rules that run around the engine's
// operations.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import { writeProduced, type PayloadRef, type ProducedContent, type RecordStore, type RecordTx } from "./records";
import { PAYLOADS_COLLECTION } from "./declarations";
import type { Rec } from "../model/records";

export const FILE_OPERATIONS = [
  "v2FileAcceptCollabInvite", "v2FileCanPermanentlyDelete", "v2FileCanPermanentlyDeleteAs", "v2FileCreate",
  "v2FileCreateTemplate", "v2FileDerivedTitle", "v2FileDuplicate", "v2FileFromTemplate", "v2FileMaterializeReference", "v2FileOpen",
  "v2FileQuery", "v2FileReferences", "v2FileResolveTemplateReference", "v2FileRestoreHistory",
  "v2FileRestoreRetractedCopy", "v2FileSaveAsTemplate", "v2FileSetTrashed", "v2FileSetTrashedAs", "v2FileUpdate",
  "v2FileUpdateAs", "v2FileUpdateContent", "v2FileWordCount",
] as const;

export const FILES_AREA: AreaSpec<(typeof FILE_OPERATIONS)[number]> = {
  area: "V2 Files",
  context: "V2 Files require store-WASM",
  operations: FILE_OPERATIONS,
  plural: true,
};

export const OPEN_ATTEMPTS = 3;
export const NOT_ON_THIS_DEVICE =
  "This file’s content is not stored on this device. Restore it from the device that keeps it.";
// What content compares as when an edit is checked against the stored file.
const CONTENT_AS = "bodyRef";

type Ops = Operations<(typeof FILE_OPERATIONS)[number]>;
export interface PayloadIds {
  body: string;
  audioWaveform: string;
  imageEditStack: string;
}

const LONE_SURROGATE = /\p{Cs}/u;

export function filesAdapter(ops: Ops) {
  const j = json;
  return {
    create: (input: Rec, id: string, now: string, ids: PayloadIds) => parsed<ProducedContent>(ops.v2FileCreate(j(input), id, now, j(ids))),
    createTemplate: (input: Rec, id: string, now: string, ids: PayloadIds) =>
      parsed<ProducedContent>(ops.v2FileCreateTemplate(j(input), id, now, j(ids))),
    update: (file: Rec, patch: Rec, now: string, ids: PayloadIds | null) =>
      parsed<ProducedContent>(ops.v2FileUpdate(j(file), j(patch), now, ids ? j(ids) : null)),
    updateAs: (file: Rec, patch: Rec, profileId: string, now: string, ids: PayloadIds | null) =>
      parsed<ProducedContent>(ops.v2FileUpdateAs(j(file), j(patch), profileId, now, ids ? j(ids) : null)),
    // New content handed over as its own text, not inside the patch's JSON:
    // the engine answers the body payload without it, and it is put back
    // here from what the caller holds. A text with a lone surrogate cannot
    // cross as UTF-8 unchanged, and is refused as the JSON road refuses it.
    updateContent: (file: Rec, patch: Rec, content: string, actingProfile: string | null, now: string, ids: PayloadIds) => {
      if (LONE_SURROGATE.test(content)) throw new Error("v2_file_payload_invalid_utf8");
      const produced = parsed<ProducedContent>(ops.v2FileUpdateContent(j(file), j(patch), content, actingProfile, now, j(ids)));
      for (const p of produced.payloads) if (p.content === undefined && p.reference.id === ids.body) p.content = content;
      return produced;
    },
    open: (catalog: Rec, body: Rec) => parsed<Rec>(ops.v2FileOpen(j(catalog), j(body))),
    references: (catalog: Rec) => parsed<[string, PayloadRef][]>(ops.v2FileReferences(j(catalog))),
    query: (records: Rec[], query: Rec) => parsed<Rec[]>(ops.v2FileQuery(j(records), j(query))),
    setTrashed: (file: Rec, trashed: boolean, now: string) => parsed<Rec>(ops.v2FileSetTrashed(j(file), trashed, now)),
    setTrashedAs: (file: Rec, trashed: boolean, profileId: string, now: string) =>
      parsed<Rec>(ops.v2FileSetTrashedAs(j(file), trashed, profileId, now)),
    canPermanentlyDelete: (file: Rec) => void ops.v2FileCanPermanentlyDelete(j(file)),
    canPermanentlyDeleteAs: (file: Rec, profileId: string) => void ops.v2FileCanPermanentlyDeleteAs(j(file), profileId),
    duplicate: (file: Rec, id: string, now: string, title: string) => parsed<Rec>(ops.v2FileDuplicate(j(file), id, now, title)),
    restoreRetractedCopy: (file: Rec, id: string, now: string, title: string) =>
      parsed<Rec>(ops.v2FileRestoreRetractedCopy(j(file), id, now, title)),
    saveAsTemplate: (file: Rec, id: string, now: string, name: string) => parsed<Rec>(ops.v2FileSaveAsTemplate(j(file), id, now, name)),
    fromTemplate: (template: Rec, id: string, options: Rec, now: string, profileId: string, folderId: string | null, ids: PayloadIds) =>
      parsed<ProducedContent>(ops.v2FileFromTemplate(j(template), id, j(options), now, profileId, folderId, j(ids))),
    acceptCollabInvite: (request: Rec) => parsed<Rec>(ops.v2FileAcceptCollabInvite(j(request))),
    restoreHistory: (request: Rec) => parsed<ProducedContent>(ops.v2FileRestoreHistory(j(request))),
    materializeReference: (reference: Rec) => parsed<Rec>(ops.v2FileMaterializeReference(j(reference))),
    resolveTemplateReference: (reference: Rec) => parsed<Rec>(ops.v2FileResolveTemplateReference(j(reference))),
    // What a note's text gives it, by the rules its save stores.
    derivedTitle: (content: string) => String(ops.v2FileDerivedTitle(content)),
    wordCount: (content: string) => Number(ops.v2FileWordCount(content)),
  };
}
export type FilesAdapter = ReturnType<typeof filesAdapter>;

export async function loadFiles(handle = storeWasm()): Promise<FilesAdapter> {
  return filesAdapter(await loadOperations(handle, FILES_AREA));
}

export interface FileServiceDeps {
  files: FilesAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
}

// Texts (a note's content among them) compare as they are: their JSON text
// would copy a whole note twice to say the same.
const sameRefs = (a: unknown, b: unknown) =>
  typeof a === "string" || typeof b === "string" ? a === b : JSON.stringify(a) === JSON.stringify(b);
export const freshIds = (newId: () => string): PayloadIds => ({ body: newId(), audioWaveform: newId(), imageEditStack: newId() });

async function readContents(files: FilesAdapter, tx: RecordTx, catalog: Rec, hydrate: boolean) {
  const body: Record<string, string> = {};
  for (const [slot, ref] of files.references(catalog)) {
    const text = await tx.readPayload(ref, hydrate);
    if (text === undefined) return null;
    body[slot] = text;
  }
  return body;
}

// The UTF-8 length of a text, counted without encoding it.
function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) { n += 4; i++; }
    else n += 3;
  }
  return n;
}

const isRef = (v: unknown): v is PayloadRef =>
  typeof v === "object" && v !== null && typeof (v as PayloadRef).id === "string" && typeof (v as PayloadRef).byteLength === "number";

// The text of each File as kept on this device, for many Files in one
// transaction (the payloads in one read, not one transaction a File): its
// body payload's content when that is here and of the length its
// reference names, as opening the File would give it; null otherwise. Read
// straight from the catalog's body reference, since a call into the engine
// for each of thousands of Files costs more than the read.
export async function keptTexts(tx: RecordTx, catalogs: readonly Rec[]): Promise<Map<string, string | null>> {
  // A File without a body reference opens empty; one that is not a
  // reference does not open.
  const refs = new Map<string, PayloadRef | null | undefined>(catalogs.map((c) =>
    [String(c.id), c.bodyRef == null ? null : isRef(c.bodyRef) ? c.bodyRef : undefined]));
  const wanted = [...new Set([...refs.values()].flatMap((r) => (r ? [r.id] : [])))];
  const kept = new Map((await tx.getMany(PAYLOADS_COLLECTION, wanted)).map((p) => [String(p.id), p.content]));
  const out = new Map<string, string | null>();
  for (const [id, ref] of refs) {
    if (!ref) { out.set(id, ref === null ? "" : null); continue; }
    const text = kept.get(ref.id);
    out.set(id, typeof text === "string" && utf8Length(text) === ref.byteLength ? text : null);
  }
  return out;
}

// Opening: the catalog, every payload, the catalog again; only when its
// references did not move meanwhile is the file put together. Without
// hydration a payload that is not here means nothing to open.
export async function openFile(deps: FileServiceDeps, id: string, options: { hydrate?: boolean } = {}) {
  const hydrate = options.hydrate ?? true;
  for (let attempt = 0; attempt < OPEN_ATTEMPTS; attempt++) {
    const result = await deps.store.transaction(async (tx) => {
      const catalog = await tx.get("files", id);
      if (!catalog) throw new Error("v2_file_not_found");
      const body = await readContents(deps.files, tx, catalog, hydrate);
      if (!body) {
        if (!hydrate) return { kind: "nothing" as const };
        throw new Error("v2_file_payload_unavailable");
      }
      const again = await tx.get("files", id);
      if (!again || !sameRefs(deps.files.references(again), deps.files.references(catalog))) return { kind: "moved" as const };
      return { kind: "opened" as const, catalog, file: deps.files.open(catalog, body) };
    });
    if (result.kind === "nothing") return null;
    if (result.kind === "opened") return { catalog: result.catalog, file: result.file };
  }
  throw new Error("v2_file_changed_while_opening");
}

// Saving an edit: every patched field must still hold what it held when
// editing began (content compares as its body reference); fields the user
// did not change are left out.
export async function saveFile(
  deps: FileServiceDeps,
  opened: { catalog: Rec; file: Rec },
  changes: Rec,
  options: { actingProfile?: string } = {},
): Promise<ProducedContent> {
  return deps.store.transaction(async (tx) => {
    const id = String(opened.catalog.id);
    const stored = await tx.get("files", id);
    if (!stored) throw new Error("v2_file_not_found");
    const patch: Rec = {};
    for (const [field, value] of Object.entries(changes)) {
      const began = field === "content" ? opened.catalog[CONTENT_AS] : opened.file[field];
      const now = field === "content" ? stored[CONTENT_AS] : stored[field];
      if (!sameRefs(began, now)) throw new Error("v2_file_changed_while_editing");
      if (!sameRefs(value, opened.file[field])) patch[field] = value;
    }
    const ids = freshIds(deps.newId);
    if (options.actingProfile !== undefined && !options.actingProfile) throw new Error("v2_file_acting_profile_required");
    const acting = options.actingProfile ?? null;
    // New content goes to the engine as its own text (see updateContent).
    const { content, ...fields } = patch;
    const produced = typeof content === "string"
      ? deps.files.updateContent(stored, fields, content, acting, deps.now(), ids)
      : acting !== null ? deps.files.updateAs(stored, patch, acting, deps.now(), ids)
      : deps.files.update(stored, patch, deps.now(), ids);
    await writeProduced(tx, produced);
    return produced;
  });
}

// The identifier of a profile's page for a day, the same on every device:
// two devices that each make the day's page offline make one record, which
// sync then joins, instead of two pages for one day. When that identifier is
// taken (a trashed page of the day keeps it) the next free numbered one is
// used, again the same wherever the same records are.
export function dailyFileId(profileId: string, day: string, taken: (id: string) => boolean): string {
  const base = `daily-${profileId}-${day}`;
  if (!taken(base)) return base;
  for (let n = 2; ; n++) if (!taken(`${base}-${n}`)) return `${base}-${n}`;
}

// A daily file is made once per profile and date: asking again answers the
// one there is.
// The profile's page of a day, not trashed: looked up by its date, so a
// workspace of many Files is not read for it.
export async function dailyFileIn(deps: Pick<FileServiceDeps, "files">, tx: RecordTx, profileId: string, day: string): Promise<Rec | null> {
  const dated = await tx.find("files", { where: { dailyDate: day }, includeDeleted: true });
  return deps.files.query(dated, { profileId }).find((f) => f.dailyDate === day) ?? null;
}

// Whether an identity is taken, by a deleted File too.
const fileIdTaken = async (tx: RecordTx, id: string) => (await tx.find("files", { where: { id }, includeDeleted: true })).length > 0;

export async function createFile(deps: FileServiceDeps, input: Rec & { id?: string }): Promise<Rec> {
  const { id: given, ...fields } = input;
  return deps.store.transaction(async (tx) => {
    let id = typeof given === "string" && given ? given : null;
    if (fields.dailyDate) {
      const profileId = String(fields.profileId ?? "human");
      const same = await dailyFileIn(deps, tx, profileId, String(fields.dailyDate));
      if (same) return same;
      // Each numbered identity in turn, by key, until one is free.
      const taken = new Set<string>();
      while (!id) {
        const next = dailyFileId(profileId, String(fields.dailyDate), (x) => taken.has(x));
        if (await fileIdTaken(tx, next)) taken.add(next);
        else id = next;
      }
    }
    id ??= deps.newId();
    if (await fileIdTaken(tx, id)) throw new Error("v2_file_identity_exists");
    const produced = deps.files.create(fields, id, deps.now(), freshIds(deps.newId));
    await writeProduced(tx, produced);
    return produced.catalog;
  });
}

// From a template: the template is read again inside the transaction, and
// the new file and its link to the template are written together.
export async function createFromTemplate(
  deps: FileServiceDeps & { linkFor: (file: Rec, template: Rec) => Rec },
  template: { catalog: Rec; file: Rec },
  options: Rec,
  profileId: string,
  folderId: string | null,
): Promise<Rec> {
  return deps.store.transaction(async (tx) => {
    const current = await tx.get("files", String(template.catalog.id));
    if (!current) throw new Error("v2_file_template_not_found");
    if (!sameRefs(deps.files.references(current), deps.files.references(template.catalog)))
      throw new Error("v2_file_template_changed");
    const produced = deps.files.fromTemplate(template.file, deps.newId(), options, deps.now(), profileId, folderId, freshIds(deps.newId));
    await writeProduced(tx, produced);
    await tx.put("links", deps.linkFor(produced.catalog, current));
    return produced.catalog;
  });
}

// A retracted shared file is restored only when all its content is here.
export async function restoreRetractedCopy(deps: FileServiceDeps, source: Rec, title: string): Promise<Rec> {
  return deps.store.transaction(async (tx) => {
    for (const [, ref] of deps.files.references(source))
      if ((await tx.readPayload(ref, false)) === undefined) throw new Error(NOT_ON_THIS_DEVICE);
    const current = await tx.get("files", String(source.id));
    if (!current || !sameRefs(current, source)) throw new Error("v2_file_changed_while_restoring");
    const copy = deps.files.restoreRetractedCopy(source, deps.newId(), deps.now(), title);
    await tx.put("files", copy);
    return copy;
  });
}

export async function setTrashed(deps: FileServiceDeps, id: string, trashed: boolean): Promise<Rec> {
  return deps.store.transaction(async (tx) => {
    const file = await tx.get("files", id);
    if (!file) throw new Error("v2_file_not_found");
    const next = deps.files.setTrashed(file, trashed, deps.now());
    await tx.put("files", next);
    return next;
  });
}

// A metadata-only change (title, pin, folder, tags …): no payload moves.
export async function updateMetadata(deps: FileServiceDeps, id: string, patch: Rec): Promise<Rec> {
  return deps.store.transaction(async (tx) => {
    const stored = await tx.get("files", id);
    if (!stored) throw new Error("v2_file_not_found");
    const produced = deps.files.update(stored, patch, deps.now(), null);
    await writeProduced(tx, produced);
    return produced.catalog;
  });
}

// The copy shares the source's payloads, which are never changed in place.
export async function duplicateFile(deps: FileServiceDeps, id: string, profileId: string, title: string): Promise<Rec> {
  return deps.store.transaction(async (tx) => {
    const source = await tx.get("files", id);
    if (!source) throw new Error("v2_file_not_found");
    if (source.profileId !== profileId && !source.collab) throw new Error("v2_file_profile_mismatch");
    const copy = deps.files.duplicate(source, deps.newId(), deps.now(), title);
    await tx.put("files", copy);
    return copy;
  });
}
