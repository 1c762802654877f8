// Shared calendars: a calendar made to be shared lives in a sharing scope
// of its own from the start, its source record (kind "shared") and its
// events together. Whoever made it is its maintainer: they add people,
// stop sharing (its events come into their Personal calendar) or delete it
// for everyone; the others can only leave it. Deleting for everyone is the
// maintainer's alone: a member who could would take the calendar from
// everyone who shares it.
import { live, type Rec } from "../model/records";
import type { CalendarSourceRecord, EventRecord } from "../model/planning";
import { directConversationId, type MessagingRuntime } from "../messaging/runtime";
import type { RecordStore } from "../store/records";
import type { StoreChanges } from "../workspace/changes";
import type { WorkspaceServices } from "../workspace/services";
import { SharingFailure, type OpenScope, type Recipient, type ScopeEntry, type SharingRuntime } from "./runtime";

export const STILL_OPENING = "This calendar is still opening on this device. Try again in a moment.";
export const MAINTAINER_ONLY = "Only whoever shared this calendar can delete it for everyone. You can leave it.";
export const SHARED_KIND = "shared";

export interface SharedCalendar {
  entry: ScopeEntry;
  // Absent while the scope opens on this device (its first sync has not
  // brought the calendar's record yet).
  scope: OpenScope<WorkspaceServices> | null;
  source: CalendarSourceRecord | null;
  canWrite: boolean;
  maintainer: boolean;
}

export const newEventsText = (n: number) => (n === 1 ? "Its event is in Personal now." : `Its ${n} events are in Personal now.`);

export function sharedCalendars(deps: {
  sharing: SharingRuntime<WorkspaceServices>;
  own: RecordStore;
  ownChanges: StoreChanges;
  messaging: () => Promise<MessagingRuntime>;
  now: () => string;
  newId?: () => string;
}) {
  const { sharing } = deps;
  const newId = deps.newId ?? (() => globalThis.crypto.randomUUID());

  async function list(): Promise<SharedCalendar[]> {
    const scopes = new Map((await sharing.scopes("calendar")).map((s) => [s.entry.scopeId, s]));
    const out: SharedCalendar[] = [];
    for (const entry of await sharing.entries()) {
      if (entry.kind !== "calendar") continue;
      const scope = scopes.get(entry.scopeId) ?? null;
      const source = scope
        ? ((await scope.services.planning.calendarSources.list()).find((s) => s.id === entry.entityId) ?? null)
        : null;
      out.push({ entry, scope, source, canWrite: sharing.canWrite(entry), maintainer: entry.role === "maintainer" });
    }
    return out.sort((a, b) => a.entry.name.localeCompare(b.entry.name));
  }

  // The calendar of a scope, ready to be read and written here.
  async function ready(scopeId: string): Promise<SharedCalendar & { scope: OpenScope<WorkspaceServices>; source: CalendarSourceRecord }> {
    const found = (await list()).find((c) => c.entry.scopeId === scopeId);
    if (!found) throw new SharingFailure("v2_scope_not_found", "This calendar isn't shared with you any more.");
    if (!found.scope || !found.source) throw new SharingFailure("v2_scope_opening", STILL_OPENING);
    return found as SharedCalendar & { scope: OpenScope<WorkspaceServices>; source: CalendarSourceRecord };
  }

  async function scopeEvents(scope: OpenScope<WorkspaceServices>): Promise<EventRecord[]> {
    return (await scope.store.transaction((tx) => tx.all("events"))).filter(live) as EventRecord[];
  }

  return {
    list,
    ready,

    // "New shared calendar": the scope, its calendar record, then the people.
    async create(input: { name: string; color: string; recipients: readonly Recipient[] }) {
      const name = input.name.trim();
      if (!name) throw new SharingFailure("v2_scope_name_required", "Give the calendar a name.");
      const id = `shared-${newId()}`;
      const scope = await sharing.create("calendar", id, name);
      await scope.services.planning.calendarSources.create({ id, name, color: input.color, kind: SHARED_KIND });
      void scope.sync.runtime.requestSync({ retryBlocked: true }).catch(() => undefined);
      const { failed } = input.recipients.length ? await sharing.addPeople(scope.entry.scopeId, input.recipients) : { failed: 0 };
      return { name, scopeId: scope.entry.scopeId, sourceId: id, failed };
    },

    addPeople: (scopeId: string, recipients: readonly Recipient[]) => sharing.addPeople(scopeId, recipients),
    members: (scopeId: string) => sharing.members(scopeId),

    // The calendar becomes part of Personal: its events move into the
    // maintainer's own workspace (tags they carry with them), and it leaves
    // everyone else's devices. Answers how many events came over.
    async stopSharing(scopeId: string): Promise<{ name: string; moved: number }> {
      const cal = await ready(scopeId);
      if (!cal.maintainer) throw new SharingFailure("v2_scope_maintainer_only", "Only whoever shared this calendar can stop sharing it.");
      let moved = 0;
      await sharing.stopSharing(scopeId, async (scope) => {
        const events = await scopeEvents(scope);
        const tagIds = new Set(events.flatMap((e) => e.tagIds ?? []));
        const tags = (await scope.store.transaction((tx) => tx.all("tags"))).filter((g) => live(g) && tagIds.has(String(g.id)));
        const now = deps.now();
        await deps.own.transaction(async (tx) => {
          for (const g of tags) if (!(await tx.get("tags", String(g.id)))) await tx.put("tags", g);
          for (const e of events) {
            // An id the own workspace already holds (an event moved in and
            // out before) keeps both: the moved one under a fresh id.
            const id = (await tx.get("events", e.id)) ? `${e.id}-${newId()}` : e.id;
            await tx.put("events", { ...(e as Rec), id, sourceId: null, updatedAt: now });
          }
        });
        moved = events.filter((e) => !e.archived).length;
        deps.ownChanges.report(["events", "tags"]);
      });
      return { name: cal.entry.name, moved };
    },

    // Deleted for everyone who has it: the maintainer's alone.
    async deleteForEveryone(scopeId: string): Promise<void> {
      const entry = (await sharing.entries()).find((e) => e.scopeId === scopeId);
      if (!entry) throw new SharingFailure("v2_scope_not_found");
      if (entry.role !== "maintainer") throw new SharingFailure("v2_scope_maintainer_only", MAINTAINER_ONLY);
      await sharing.stopSharing(scopeId, async () => undefined);
    },

    leave: (scopeId: string) => sharing.leave(scopeId),

    // Tells the calendar's other people (those this account is connected
    // to) what changed; answers how many it reached.
    async notify(scopeId: string, text: string): Promise<number> {
      const m = await deps.messaging();
      const me = (await m.ready()).fingerprint;
      const { members } = await sharing.members(scopeId);
      let reached = 0;
      for (const member of members) {
        if (!member.fingerprint || member.fingerprint === me) continue;
        const contact = await m.read.contact(member.fingerprint);
        if (!contact || contact.status !== "connected" || contact.blocked) continue;
        try {
          if ((await m.sendText(directConversationId(member.fingerprint), text)).status === "sent") reached++;
        } catch { /* the others still hear */ }
      }
      return reached;
    },
  };
}
export type SharedCalendars = ReturnType<typeof sharedCalendars>;
