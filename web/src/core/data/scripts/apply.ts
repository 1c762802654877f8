// Applying the changes a Script's run described, in their order, through
// the workspace's services. A handle ("@t1") stands for what an earlier
// change of the same apply made; a change that fails stops the rest.
import type { Mutation, Target } from "@ferngrove/stream-wasm/module";
import type { WorkspaceServices } from "../../workspace/services";

export type ApplyServices = Pick<WorkspaceServices, "files" | "tasks" | "tags" | "links"> & { planning: Pick<WorkspaceServices["planning"], "events"> };

export interface ApplyContext {
  profileId: string;
  // The workflow's templates by slot (a script run on its own has none).
  templates: Record<string, { title?: string; content?: string; format?: string }>;
  newId(): string;
}

export interface ApplyOutcome {
  applied: number;
  total: number;
  // The failure's reason, when one stopped the rest.
  reason?: string;
}

type Made = { kind: "file" | "task" | "event"; id: string };
const LINK_TYPE: Record<string, string> = { file: "note", note: "note", task: "task", event: "event" };

export const handleMissing = (handle: string) => `@${handle} was not made by the changes applied before it.`;
export const badMoment = (what: string) => `The event's ${what} is not a date or time.`;
export const noTemplate = (slot: string) => `No template is in the slot '${slot}'.`;

// An ISO text with an offset stays as it is; a local wall time or a day is
// read in this device's zone.
function instant(value: string, what: string): string {
  const local = /^\d{4}-\d{2}-\d{2}$/.test(value) ? `${value}T00:00` : value;
  const ms = Date.parse(local);
  if (Number.isNaN(ms)) throw new Error(badMoment(what));
  return new Date(ms).toISOString();
}

export async function applyChanges(services: ApplyServices, changes: readonly Mutation[], ctx: ApplyContext): Promise<ApplyOutcome> {
  const made = new Map<string, Made>();
  const resolve = (t: Target): Made => {
    if ("handle" in t) {
      const m = made.get(t.handle);
      if (!m) throw new Error(handleMissing(t.handle));
      return m;
    }
    return { kind: t.kind === "note" ? "file" : (t.kind as Made["kind"]), id: t.id };
  };
  let applied = 0;
  for (const change of changes) {
    try {
      await applyOne(services, change, ctx, made, resolve);
      applied++;
    } catch (e) {
      return { applied, total: changes.length, reason: reasonOf(e) };
    }
  }
  return { applied, total: changes.length };
}

export function reasonOf(e: unknown): string {
  const text = e instanceof Error && e.message ? e.message : String(e || "The change could not be applied.");
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

async function tagWith(services: ApplyServices, target: Made, names: readonly string[], profileId: string) {
  const ids: string[] = [];
  for (const name of names) ids.push((await services.tags.create({ name, profileId })).id);
  const merge = (have: unknown) => [...new Set([...(Array.isArray(have) ? (have as string[]) : []), ...ids])];
  if (target.kind === "task") {
    const task = await services.tasks.get(target.id);
    if (!task) throw new Error(`The task ${target.id.slice(0, 8)} is not here.`);
    await services.tasks.update(target.id, { tagIds: merge(task.tagIds) });
  } else if (target.kind === "event") {
    const event = await services.planning.events.get(target.id);
    if (!event) throw new Error(`The event ${target.id.slice(0, 8)} is not here.`);
    await services.planning.events.update(target.id, { tagIds: merge(event.tagIds) });
  } else {
    const file = await services.files.open(target.id);
    if (!file) throw new Error(`The note ${target.id.slice(0, 8)} is not here.`);
    await services.files.save(file, { tagIds: merge(file.file.tagIds) });
  }
}

async function applyOne(services: ApplyServices, c: Mutation, ctx: ApplyContext, made: Map<string, Made>, resolve: (t: Target) => Made) {
  const profileId = ctx.profileId;
  switch (c.kind) {
    case "createFile": {
      const f = await services.files.create({ title: c.title, content: c.content, format: c.format, profileId });
      made.set(c.handle, { kind: "file", id: String(f.id) });
      return;
    }
    case "instantiateTemplate": {
      const tpl = ctx.templates[c.slot];
      if (!tpl) throw new Error(noTemplate(c.slot));
      const f = await services.files.create({ title: c.title, content: tpl.content ?? "", format: tpl.format ?? "markdown", profileId });
      made.set(c.handle, { kind: "file", id: String(f.id) });
      return;
    }
    case "createTask": {
      const task = await services.tasks.create({ title: c.title, ...(c.priority ? { priority: c.priority } : {}), profileId });
      made.set(c.handle, { kind: "task", id: task.id });
      return;
    }
    case "completeTask": {
      const at = resolve(c.target);
      if (!(await services.tasks.get(at.id))) throw new Error(`The task ${at.id.slice(0, 8)} is not here.`);
      await services.tasks.setCompleted(at.id, true);
      return;
    }
    case "createEvent": {
      const event = await services.planning.events.create({
        title: c.title, startTime: instant(c.start, "start"), endTime: instant(c.end, "end"), allDay: c.allDay,
        location: c.location, description: c.description, profileId,
      });
      made.set(c.handle, { kind: "event", id: event.id });
      return;
    }
    case "addTags":
      return tagWith(services, resolve(c.target), c.tags, profileId);
    case "link": {
      const a = resolve(c.from);
      const b = resolve(c.to);
      await services.links.createWithId(ctx.newId(), {
        sourceType: LINK_TYPE[a.kind], sourceId: a.id, targetType: LINK_TYPE[b.kind], targetId: b.id, profileId,
      });
      return;
    }
  }
}
