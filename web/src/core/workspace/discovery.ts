// Subscriptions and their items as the workspace keeps them (the Discover
// area gathers them; sync brings them from the account's other devices),
// and importing an item into the library as a note. Items come from outside:
// their texts are kept as text and only http(s) links are written into the
// note. Writes report "subscriptionItems" and "files".
import { live } from "../model/records";
import type { RecordStore } from "../store/records";
import type { StoreChanges } from "./changes";
import type { FilesService } from "./files";
import type { Rec } from "../model/records";
import { webLink } from "../model/links";

export interface SubscriptionRecord extends Rec {
  id: string;
  title: string;
  kind: string;
  // The surfaces it shows on ("today", "listen", …).
  surfaces: string[];
  pinned: boolean;
}

export interface SubscriptionItemRecord extends Rec {
  id: string;
  subscriptionId: string;
  title: string;
  url: string | null;
  summary: string | null;
  publishedAt: string | null;
  seenAt: string | null;
  importedFileId: string | null;
}

export interface DiscoveryService {
  subscriptions: { list(): Promise<SubscriptionRecord[]> };
  items: {
    list(query: { subscriptionId: string }): Promise<SubscriptionItemRecord[]>;
    // A note of the item in the profile's library; the item is marked
    // imported with it. Answers the note's id.
    importAsNote(itemId: string, options: { profileId: string }): Promise<string>;
  };
}

export const ITEM_GONE = "This item is no longer available.";
// What of an item's summary goes into its note.
export const SUMMARY_MAX_CHARS = 20_000;

const text = (v: unknown) => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown) => (typeof v === "string" && v ? v : null);

function subscription(r: Rec): SubscriptionRecord {
  return { ...r, id: String(r.id), title: text(r.title), kind: text(r.kind), pinned: r.pinned === true,
    surfaces: Array.isArray(r.surfaces) ? r.surfaces.filter((s): s is string => typeof s === "string") : [] };
}

function item(r: Rec): SubscriptionItemRecord {
  return { ...r, id: String(r.id), subscriptionId: text(r.subscriptionId), title: text(r.title), url: textOrNull(r.url),
    summary: textOrNull(r.summary), publishedAt: textOrNull(r.publishedAt), seenAt: textOrNull(r.seenAt), importedFileId: textOrNull(r.importedFileId) };
}


// The note's Markdown: a heading with the title, the link, the summary as
// text; the marks that would make links, images, code or HTML of it are
// escaped, so outside text cannot add any.
export function itemNoteBody(i: Pick<SubscriptionItemRecord, "title" | "url" | "summary">): string {
  const escape = (s: string) => s.replace(/[\\`[\]<>!&]/g, (c) => `\\${c}`);
  const oneLine = (s: string) => s.replace(/\s+/g, " ").trim();
  const parts = [`# ${escape(oneLine(i.title) || "Untitled")}`];
  // Only web links are written into a note; anything else is left out.
  const link = webLink(i.url);
  if (link) parts.push(`<${link.replace(/[<>]/g, encodeURIComponent)}>`);
  if (i.summary) parts.push(escape(i.summary.slice(0, SUMMARY_MAX_CHARS).trim()));
  return `${parts.join("\n\n")}\n`;
}

export function discoveryService(deps: { store: RecordStore; files: FilesService; now: () => string }, changes: StoreChanges): DiscoveryService {
  return {
    subscriptions: {
      async list() {
        const all = await deps.store.transaction((tx) => tx.all("subscriptions"));
        return all.filter(live).map(subscription);
      },
    },
    items: {
      async list({ subscriptionId }) {
        const all = await deps.store.transaction((tx) => tx.all("subscriptionItems"));
        return all.filter((r) => live(r) && r.subscriptionId === subscriptionId).map(item);
      },
      async importAsNote(itemId, { profileId }) {
        const found = await deps.store.transaction((tx) => tx.get("subscriptionItems", itemId));
        if (!live(found)) throw new Error(ITEM_GONE);
        const it = item(found);
        if (it.importedFileId) return it.importedFileId;
        const note = await deps.files.create({ title: it.title.replace(/\s+/g, " ").trim() || "Untitled", content: itemNoteBody(it), format: "markdown", profileId });
        const fileId = String(note.id);
        await deps.store.transaction(async (tx) => {
          const now = await tx.get("subscriptionItems", itemId);
          if (live(now)) await tx.put("subscriptionItems", { ...now, importedFileId: fileId, updatedAt: deps.now() });
        });
        changes.report(["subscriptionItems"]);
        return fileId;
      },
    },
  };
}
