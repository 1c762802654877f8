// The orders the task screens sort and cut by, kept in a table beside the
// task records so that a screen can read just the rows it shows: a task's
// effective due date (its own, else that of its nearest ancestor that is
// shown, in the same profile), the instant and local day it falls on, its
// manual order and the fields its lanes are chosen by. The records do not
// hold them: an undated subtask's lane moves whenever an ancestor's date,
// parent or archiving changes, on this device or through sync.
//
// The table is brought to date in the transaction of every write of a task
// (sync's applies write through the same adapter), the task and everything
// under it worked out again; it is filled whole when it is missing, was
// made by an older version of these rules, or was worked out on another
// wall clock (a due written with an offset, or a bare date, falls on the
// device's own clock, so its instant depends on the zone).
import type { SqlLeaf, SqlRow } from "../../../platform/database/leaf";
import type { DerivedTable } from "./adapter";
import { dueTime, startOfDay, storedOrder } from "../../tasks/tree";

export const TASK_ORDER_TABLE = "task_order";
export const DERIVED_STATE_TABLE = "derived_orders";
// Raised whenever what a row holds, or how it is worked out, changes: an
// older table is then filled again.
export const TASK_ORDER_VERSION = 1;
const NAME = "tasks";
// Rows handed to SQLite in one JSON parameter.
const ROWS_PER_STATEMENT = 2000;

export interface OrderRow {
  id: string;
  parent: string | null;
  profile: string | null;
  list: string | null;
  // A list that is not a text still makes the task "listed".
  listed: 0 | 1;
  // Live and not archived: what a task screen lists and an ancestor must be
  // to lend its date.
  shown: 0 | 1;
  completed: 0 | 1;
  // The task's own due text, when it reads as a date.
  own: string | null;
  // storedOrder; null where it is not a number.
  manual: number | null;
  // The effective due instant on this device's clock and the start of its
  // local day; null without a date.
  due: number | null;
  day: number | null;
}

const COLUMNS = "id, parent_id, profile_id, list_id, listed, shown, completed, own_due, manual, due, day";
const KEYS = ["id", "parent", "profile", "list", "listed", "shown", "completed", "own", "manual", "due", "day"] as const;

export const taskOrderSchema = [
  `CREATE TABLE IF NOT EXISTS ${TASK_ORDER_TABLE} (id TEXT PRIMARY KEY, parent_id TEXT, profile_id TEXT, list_id TEXT, `
    + "listed INTEGER NOT NULL, shown INTEGER NOT NULL, completed INTEGER NOT NULL, own_due TEXT, manual REAL, due REAL, day REAL)",
  `CREATE INDEX IF NOT EXISTS idx_${TASK_ORDER_TABLE}_parent ON ${TASK_ORDER_TABLE} (parent_id)`,
  `CREATE INDEX IF NOT EXISTS idx_${TASK_ORDER_TABLE}_open ON ${TASK_ORDER_TABLE} (profile_id, completed, shown, day, manual, id)`,
  `CREATE TABLE IF NOT EXISTS ${DERIVED_STATE_TABLE} (name TEXT PRIMARY KEY, version INTEGER NOT NULL, basis TEXT NOT NULL)`,
];

const text = (v: unknown) => (typeof v === "string" ? v : null);
const finite = (v: number) => (Number.isFinite(v) ? v : null);

// A stored row's own fields (its dates worked out later, with its
// ancestors'). A text that is not a record leaves a row no screen shows.
export function ownFields(id: string, data: string, deletedAt: unknown): OrderRow {
  let t: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(data);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) t = parsed as Record<string, unknown>;
  } catch { /* left unshown */ }
  const shown = Object.keys(t).length > 0 && (deletedAt === null || deletedAt === undefined)
    && !t.deleted && !t.archived && !t.archivedAt;
  const due = text(t.dueDate);
  return {
    id, parent: text(t.parentId), profile: text(t.profileId), list: text(t.listId), listed: t.listId ? 1 : 0,
    shown: shown ? 1 : 0, completed: t.completed ? 1 : 0, own: due !== null && dueTime(due) !== null ? due : null,
    manual: finite(storedOrder(t as never)), due: null, day: null,
  };
}

type Walkable = Pick<OrderRow, "id" | "parent" | "profile" | "shown" | "own">;

// The due text a task is placed by: its own, else that of the nearest
// ancestor shown in the task's profile (the ones a task screen holds); an
// ancestor missing, hidden or of another profile ends the walk, as does a
// loop.
export function effectiveDueText(row: Walkable, byId: ReadonlyMap<string, Walkable>): string | null {
  if (row.own !== null || row.parent === null) return row.own;
  const seen = new Set([row.id]);
  let at = byId.get(row.parent);
  while (at && !seen.has(at.id)) {
    seen.add(at.id);
    if (!at.shown || at.profile !== row.profile) return null;
    if (at.own !== null) return at.own;
    at = at.parent === null ? undefined : byId.get(at.parent);
  }
  return null;
}

// The instant and day of each due text, read once per text.
function placer() {
  const known = new Map<string, [number, number]>();
  return (due: string | null): [number | null, number | null] => {
    if (due === null) return [null, null];
    let at = known.get(due);
    if (!at) {
      const time = dueTime(due)!;
      known.set(due, (at = [time, startOfDay(new Date(time)).getTime()]));
    }
    return at;
  };
}

const fromSql = (r: SqlRow): OrderRow => ({
  id: String(r.id), parent: r.parent_id === null ? null : String(r.parent_id), profile: r.profile_id === null ? null : String(r.profile_id),
  list: r.list_id === null ? null : String(r.list_id), listed: r.listed ? 1 : 0, shown: r.shown ? 1 : 0, completed: r.completed ? 1 : 0,
  own: r.own_due === null ? null : String(r.own_due), manual: r.manual === null ? null : Number(r.manual),
  due: r.due === null ? null : Number(r.due), day: r.day === null ? null : Number(r.day),
});

// Rows go in as one JSON parameter, since the native side binds no NULL.
// A row already there takes the columns named (its dates are left when only
// its own fields are written).
const OWN_COLUMNS = COLUMNS.split(", ").slice(1, -2);
async function upsert(db: SqlLeaf, rows: readonly OrderRow[], columns: readonly string[] = [...OWN_COLUMNS, "due", "day"]): Promise<void> {
  const picks = KEYS.map((k) => `json_extract(value, '$.${k}')`).join(", ");
  const updates = columns.map((c) => `${c} = excluded.${c}`).join(", ");
  for (let i = 0; i < rows.length; i += ROWS_PER_STATEMENT) {
    await db.run(
      `INSERT INTO ${TASK_ORDER_TABLE} (${COLUMNS}) SELECT ${picks} FROM json_each(?) WHERE true ON CONFLICT (id) DO UPDATE SET ${updates}`,
      [JSON.stringify(rows.slice(i, i + ROWS_PER_STATEMENT))],
    );
  }
}

export interface TaskOrderOptions {
  // The wall clock the dates are placed on; the device's own by default.
  zone?: () => string;
}

export const deviceZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || "local";

export function taskOrder(options: TaskOrderOptions = {}): DerivedTable {
  const zone = options.zone ?? deviceZone;

  async function fill(db: SqlLeaf, table: string, basis: string): Promise<void> {
    const records = await db.all(`SELECT id, data, deleted_at FROM ${table} WHERE collection = ?`, [NAME]);
    const rows = records.map((r) => ownFields(String(r.id), String(r.data), r.deleted_at));
    const byId = new Map(rows.map((r) => [r.id, r]));
    const place = placer();
    for (const r of rows) [r.due, r.day] = place(effectiveDueText(r, byId));
    await db.run(`DELETE FROM ${TASK_ORDER_TABLE}`);
    await upsert(db, rows);
    await db.run(
      `INSERT INTO ${DERIVED_STATE_TABLE} (name, version, basis) VALUES (?, ?, ?) ON CONFLICT (name) DO UPDATE SET version = excluded.version, basis = excluded.basis`,
      [TASK_ORDER_TABLE, TASK_ORDER_VERSION, basis],
    );
  }

  // Whether the tables are there, of this version and this clock.
  async function current(db: Pick<SqlLeaf, "all">): Promise<boolean> {
    const [made] = await db.all("SELECT 1 AS made FROM sqlite_master WHERE type = 'table' AND name = ?", [DERIVED_STATE_TABLE]);
    if (!made) return false;
    const [state] = await db.all(`SELECT version, basis FROM ${DERIVED_STATE_TABLE} WHERE name = ?`, [TASK_ORDER_TABLE]);
    return !!state && Number(state.version) === TASK_ORDER_VERSION && state.basis === zone();
  }

  return {
    collection: NAME,
    basis: () => `${TASK_ORDER_VERSION} ${zone()}`,
    schema: taskOrderSchema,
    current,
    async ensure(db, table) {
      if (!(await current(db))) await fill(db, table, zone());
    },
    async written(db, table, ids) {
      if (ids.length === 0) return;
      const wanted = JSON.stringify([...new Set(ids)]);
      const records = await db.all(`SELECT id, data, deleted_at FROM ${table} WHERE collection = ? AND id IN (SELECT value FROM json_each(?))`, [NAME, wanted]);
      const found = new Set(records.map((r) => String(r.id)));
      const gone = ids.filter((id) => !found.has(id));
      if (gone.length) await db.run(`DELETE FROM ${TASK_ORDER_TABLE} WHERE id IN (SELECT value FROM json_each(?))`, [JSON.stringify(gone)]);
      if (records.length) await upsert(db, records.map((r) => ownFields(String(r.id), String(r.data), r.deleted_at)), OWN_COLUMNS);
      // (CROSS JOIN keeps the walk's few ids the outer loop, so that each
      // step looks rows up by an index instead of reading the table.)
      // The tasks written and every one under them (a purged task's former
      // subtasks among them), with every ancestor of those: all a date can
      // come from. UNION keeps each id once, so a loop ends the walk.
      const walked = await db.all(
        `WITH RECURSIVE sub(id) AS (SELECT value FROM json_each(?) UNION SELECT o.id FROM sub CROSS JOIN ${TASK_ORDER_TABLE} o INDEXED BY idx_${TASK_ORDER_TABLE}_parent ON o.parent_id = sub.id), `
          + `up(id) AS (SELECT id FROM sub UNION SELECT o.parent_id FROM up CROSS JOIN ${TASK_ORDER_TABLE} o ON o.id = up.id WHERE o.parent_id IS NOT NULL) `
          + `SELECT o.*, o.id IN (SELECT id FROM sub) AS moved FROM up CROSS JOIN ${TASK_ORDER_TABLE} o ON o.id = up.id`,
        [wanted],
      );
      const rows = walked.map(fromSql);
      const byId = new Map(rows.map((r) => [r.id, r]));
      const place = placer();
      const changed: OrderRow[] = [];
      walked.forEach((w, i) => {
        if (!w.moved) return;
        const r = rows[i];
        const [due, day] = place(effectiveDueText(r, byId));
        if (due === r.due && day === r.day) return;
        changed.push({ ...r, due, day });
      });
      await upsert(db, changed, ["due", "day"]);
    },
  };
}

export type OrderedLane = "inbox" | "today" | "upcoming";
export const ORDERED_LANES: readonly OrderedLane[] = ["inbox", "today", "upcoming"];

export interface FirstLanesQuery {
  profile: string;
  // When tomorrow starts on this device's clock.
  tomorrow: number;
  // The lists in the screen's order (a task's list ranks its Today row).
  lists: readonly string[];
  // Selected tags: a task shown carries one of them.
  tags: readonly string[];
  // Tasks heading a lane (those whose parent is not in it) read for each.
  roots: number;
}

export interface FirstLanes {
  // Each lane's first tasks in its order, each followed by its subtasks in
  // the lane, and whether that is the whole lane.
  lanes: Record<OrderedLane, { ids: string[]; whole: boolean; count: number }>;
  // The records of those tasks and of their parents.
  records: Map<string, Record<string, unknown>>;
  counts: { boards: number; lists: number; done: number };
  listCounts: Map<string, number>;
  subtasks: Map<string, { done: number; total: number }>;
}

// The parameters every statement below is given, by number.
const P = { profile: "?1", tomorrow: "?2", lists: "?3", tags: "?4", chosen: "?5" } as const;

// The tasks a lane may show (open, shown, of the profile, tagged) and the
// lane of each, as conditions on a row of the orders table; a parent is
// looked up by its key, never through a table of every shown task.
// The lane is the screens' own: undated and in no list is the Inbox, dated
// before tomorrow Today, later Upcoming; undated in a list, no lane.
function shownIn(a: string, table: string, tagged: boolean): string {
  const tags = tagged
    ? ` AND EXISTS (SELECT 1 FROM ${table} r, json_each(r.data, '$.tagIds') g WHERE r.collection = '${NAME}' AND r.id = ${a}.id `
      + `AND json_type(r.data, '$.tagIds') = 'array' AND g.value IN (SELECT value FROM json_each(${P.tags})))`
    : "";
  return `${a}.shown = 1 AND ${a}.profile_id = ${P.profile} AND ${a}.completed = 0${tags}`;
}
const laneOf = (a: string) =>
  `(CASE WHEN ${a}.due IS NULL THEN (CASE WHEN ${a}.listed = 0 THEN 'inbox' END) WHEN ${a}.due < ${P.tomorrow} THEN 'today' ELSE 'upcoming' END)`;
// A list named twice ranks where it is named last, as a map of them does.
const listRank = (a: string) =>
  `(CASE WHEN ${a}.listed = 0 THEN 0 ELSE COALESCE((SELECT MAX(CAST(key AS INTEGER)) FROM json_each(${P.lists}) WHERE value = ${a}.list_id), 1e9) + 1 END)`;

const laneOrder = (lane: OrderedLane, a: string) => ({
  inbox: `${a}.manual, ${a}.id`,
  today: `${a}.day, ${listRank(a)}, ${a}.manual, ${a}.id`,
  upcoming: `${a}.due, ${a}.manual, ${a}.id`,
})[lane];

// The first rows of each lane read in SQL, with the counts a task screen
// shows, from the orders kept beside the tasks. Null where the stored
// orders cannot give the whole read's order: a shown task whose manual
// order is not a number (the screens' sort has no order for it).
export async function firstLanes(db: Pick<SqlLeaf, "all">, table: string, q: FirstLanesQuery): Promise<FirstLanes | null> {
  const tagged = q.tags.length > 0;
  // A statement is given its parameters up to the highest number it names
  // (the native side wants exactly as many as the statement counts).
  const ask = (sql: string, chosen: unknown = []) => {
    const all = [q.profile, q.tomorrow, JSON.stringify(q.lists), JSON.stringify(q.tags), JSON.stringify(chosen)];
    return db.all(sql, all.slice(0, Math.max(0, ...[...sql.matchAll(/\?(\d)/g)].map((m) => Number(m[1])))));
  };
  const shown = (a: string) => shownIn(a, table, tagged);
  const [unordered] = await ask(`SELECT COUNT(*) AS n FROM ${TASK_ORDER_TABLE} WHERE shown = 1 AND profile_id = ?1 AND manual IS NULL`);
  if (Number(unordered?.n ?? 0) > 0) return null;

  const counted = await ask(`SELECT ${laneOf("o")} AS lane, COUNT(*) AS n FROM ${TASK_ORDER_TABLE} o WHERE ${shown("o")} GROUP BY 1`);
  const laneCount = new Map(counted.map((r) => [String(r.lane), Number(r.n)]));
  const lanes = {} as FirstLanes["lanes"];
  for (const lane of ORDERED_LANES) {
    const inLane = (a: string) => `${shown(a)} AND ${laneOf(a)} = '${lane}'`;
    // The lane's first heads: tasks whose parent is not in the lane.
    const heads = await ask(
      `SELECT o.id FROM ${TASK_ORDER_TABLE} o WHERE ${inLane("o")} AND NOT EXISTS (SELECT 1 FROM ${TASK_ORDER_TABLE} p `
        + `WHERE p.id = o.parent_id AND o.parent_id <> o.id AND ${inLane("p")}) ORDER BY ${laneOrder(lane, "o")} LIMIT ${Math.max(1, Math.floor(q.roots))}`,
    );
    // Fewer heads than asked: the whole lane, loops among its tasks too.
    const whole = heads.length < q.roots;
    const rows = whole
      ? await ask(`SELECT o.id FROM ${TASK_ORDER_TABLE} o WHERE ${inLane("o")} ORDER BY ${laneOrder(lane, "o")}`)
      : await ask(
        `WITH RECURSIVE sub(id) AS (SELECT value FROM json_each(?5) `
          + `UNION SELECT c.id FROM sub CROSS JOIN ${TASK_ORDER_TABLE} c INDEXED BY idx_${TASK_ORDER_TABLE}_parent ON c.parent_id = sub.id WHERE ${inLane("c")}) `
          + `SELECT o.id FROM sub CROSS JOIN ${TASK_ORDER_TABLE} o ON o.id = sub.id ORDER BY ${laneOrder(lane, "o")}`,
        heads.map((h) => String(h.id)),
      );
    lanes[lane] = { ids: rows.map((r) => String(r.id)), whole, count: laneCount.get(lane) ?? 0 };
  }

  const shownIds = [...new Set(ORDERED_LANES.flatMap((l) => lanes[l].ids))];
  // The rows' records and their parents' (a head names its parent).
  // Only parents the screen holds (shown, of the profile) name a context.
  const read = await db.all(
    `SELECT r.id, r.data FROM ${table} r JOIN ${TASK_ORDER_TABLE} s ON s.id = r.id AND s.shown = 1 AND s.profile_id = ?2 `
      + `WHERE r.collection = '${NAME}' AND r.id IN (SELECT value FROM json_each(?1) `
      + `UNION SELECT o.parent_id FROM ${TASK_ORDER_TABLE} o JOIN json_each(?1) j ON o.id = j.value WHERE o.parent_id IS NOT NULL)`,
    [JSON.stringify(shownIds), q.profile],
  );
  const records = new Map(read.map((r) => [String(r.id), JSON.parse(String(r.data)) as Record<string, unknown>]));

  // Counted as the screens count them: Boards and Lists over every open
  // task of the profile (no tag filter), Done over the tagged done ones.
  const tagTest = tagged
    ? ` AND EXISTS (SELECT 1 FROM ${table} r, json_each(r.data, '$.tagIds') g WHERE r.collection = '${NAME}' AND r.id = o.id `
      + "AND json_type(r.data, '$.tagIds') = 'array' AND g.value IN (SELECT value FROM json_each(?2)))"
    : " AND ?2 = ?2";
  const [c] = await db.all(
    `SELECT SUM(completed = 0 AND NOT (due IS NULL AND listed = 1)) AS boards, SUM(completed = 0) AS lists FROM ${TASK_ORDER_TABLE} WHERE shown = 1 AND profile_id = ?1`,
    [q.profile],
  );
  const [done] = await db.all(`SELECT COUNT(*) AS n FROM ${TASK_ORDER_TABLE} o WHERE o.shown = 1 AND o.profile_id = ?1 AND o.completed = 1${tagTest}`, [q.profile, JSON.stringify(q.tags)]);
  const perList = await db.all(
    `SELECT list_id, COUNT(*) AS n FROM ${TASK_ORDER_TABLE} WHERE shown = 1 AND profile_id = ?1 AND completed = 0 AND list_id IN (SELECT value FROM json_each(?2)) GROUP BY list_id`,
    [q.profile, JSON.stringify(q.lists)],
  );
  const listCounts = new Map(q.lists.map((id) => [id, 0]));
  for (const r of perList) listCounts.set(String(r.list_id), Number(r.n));
  const kids = await db.all(
    `SELECT parent_id, COUNT(*) AS total, SUM(completed) AS done FROM ${TASK_ORDER_TABLE} WHERE shown = 1 AND profile_id = ?1 AND parent_id <> id `
      + "AND parent_id IN (SELECT value FROM json_each(?2)) GROUP BY parent_id",
    [q.profile, JSON.stringify(shownIds)],
  );
  const subtasks = new Map(kids.map((r) => [String(r.parent_id), { done: Number(r.done ?? 0), total: Number(r.total) }]));
  return {
    lanes, records, listCounts, subtasks,
    counts: { boards: Number(c?.boards ?? 0), lists: Number(c?.lists ?? 0), done: Number(done?.n ?? 0) },
  };
}
