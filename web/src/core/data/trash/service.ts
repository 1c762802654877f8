// The trash: Files moved to it, archived tasks and archived events, each
// restored or deleted for good. A permanent deletion is a soft deletion of
// the record (deleted, with its time), so sync carries it to the other
// devices.
import { live } from "../../model/records";
import type { FilesAdapter } from "../../store/files";
import { restoreRetractedCopy, setTrashed } from "../../store/files";
import type { RecordStore } from "../../store/records";
import type { StoreChanges } from "../../workspace/changes";
import type { EventsService } from "../../workspace/planningService";
import type { Rec } from "../../model/records";
import type { EmptyOutcome, TrashItem, TrashKind, TrashService } from "./types";

export interface TrashDeps {
  files: FilesAdapter;
  store: RecordStore;
  newId: () => string;
  now: () => string;
}

const text = (v: unknown) => (typeof v === "string" && v ? v : null);
const COLLECTION: Record<TrashKind, string> = { file: "files", task: "tasks", event: "events" };

function itemOf(kind: TrashKind, r: Rec): TrashItem | null {
  if (!live(r)) return null;
  const when = kind === "file" ? text(r.trashedAt) : text(r.archivedAt) ?? (r.archived === true ? text(r.updatedAt) ?? "" : null);
  if (when === null) return null;
  return {
    kind, id: String(r.id), record: r, deletedAt: when,
    retracted: kind === "file" && r.retracted === true,
    shared: kind === "file" && r.collab != null && typeof r.collab === "object",
  };
}

// Events come back and go for good through the planning service, which
// also removes an event's participations.
export function trashService(deps: TrashDeps, changes: StoreChanges, events: Pick<EventsService, "restore" | "permanentlyDelete">): TrashService {
  const report = (kind: TrashKind) => changes.report([COLLECTION[kind]]);

  async function removeFor(kind: TrashKind, id: string) {
    await deps.store.transaction(async (tx) => {
      const r = await tx.get(COLLECTION[kind], id);
      if (!r || !live(r) || !itemOf(kind, r)) throw new Error(`v2_trash_${kind}_not_found`);
      if (kind === "file") deps.files.canPermanentlyDelete(r);
      const now = deps.now();
      await tx.put(COLLECTION[kind], { ...r, deleted: true, deletedAt: now, updatedAt: now });
    });
  }

  async function list(): Promise<TrashItem[]> {
    const [files, tasks, events] = await deps.store.transaction((tx) =>
      Promise.all([tx.all("files"), tx.all("tasks"), tx.all("events")]));
    const items: TrashItem[] = [];
    for (const [kind, records] of [["file", files], ["task", tasks], ["event", events]] as const)
      for (const r of records) {
        const item = itemOf(kind, r);
        if (item) items.push(item);
      }
    // Newest first.
    return items.sort((a, b) => (a.deletedAt === b.deletedAt ? (a.id < b.id ? -1 : 1) : a.deletedAt < b.deletedAt ? 1 : -1));
  }

  return {
    list,
    async restore(kind, id) {
      if (kind === "file") {
        const file = await deps.store.transaction((tx) => tx.get("files", id));
        if (!file || !live(file)) throw new Error("v2_file_not_found");
        // A withdrawn share comes back as the user's own copy; the original
        // leaves the trash for good.
        if (file.retracted === true) {
          await restoreRetractedCopy(deps, file, String(file.title ?? ""));
          await removeFor("file", id);
        } else await setTrashed(deps, id, false);
        return report("file");
      }
      if (kind === "event") {
        await events.restore(id);
        return;
      }
      await deps.store.transaction(async (tx) => {
        const r = await tx.get(COLLECTION[kind], id);
        if (!r || !live(r)) throw new Error(`v2_trash_${kind}_not_found`);
        // Tasks and events mark their archiving by a flag, a time or both.
        const back: Rec = { ...r, archived: false, updatedAt: deps.now() };
        if ("archivedAt" in r) back.archivedAt = null;
        await tx.put(COLLECTION[kind], back);
      });
      report(kind);
    },
    async deletePermanently(kind, id) {
      if (kind === "event") return events.permanentlyDelete(id);
      await removeFor(kind, id);
      report(kind);
    },
    async empty({ online }) {
      const items = await list();
      let deleted = 0, stayed = 0;
      const touched = new Set<TrashKind>();
      for (const item of items) {
        if (item.shared && !online) { stayed++; continue; }
        try {
          if (item.kind === "event") await events.permanentlyDelete(item.id);
          else await removeFor(item.kind, item.id);
          deleted++;
          touched.add(item.kind);
        } catch {
          // A built-in file may not be deleted; it stays listed.
        }
      }
      for (const k of touched) report(k);
      return { deleted, stayed };
    },
  };
}
