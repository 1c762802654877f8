// The Tasks views from records: lanes by effective due date, the order of
// Today, tags, the linger, counts; drops on lanes and lists; quick add's
// own rules; the commits a task's panel lists.
import { describe, expect, it } from "vitest";
import type { TagRecord, TaskListRecord, TaskRecord } from "../../core/model/records";
import { dueAt, indexTasks } from "../../core/tasks/tree";
import { buildViews, dropOnLane, dropOnList, dueLabel, listDeleteText, readFolded, subtaskQuestion } from "./views";
import { quickAddInput, TAG_CREATION_FAILED } from "./quickAdd";
import { findTaskCommits, NO_REPOSITORIES, NOT_SIGNED_IN, type TaskCommitSource } from "./commits";

const NOW = new Date(2027, 0, 13, 10); // a Wednesday
const day = (offset: number) => dueAt(new Date(2027, 0, 13 + offset));
const t = (id: string, extra: Partial<TaskRecord> = {}): TaskRecord => ({ id, title: id, completed: false, sortOrder: 0, ...extra });
const list = (id: string, extra: Partial<TaskListRecord> = {}): TaskListRecord => ({ id, name: id, color: null, profileId: "human", ...extra });
const ids = (rows: { task: TaskRecord; depth: number }[]) => rows.map((r) => (r.depth ? `${r.task.id}@${r.depth}` : r.task.id));

describe("views", () => {
  const lists = [list("L1"), list("L2")];
  const tasks = [
    t("parent", { dueDate: day(0), sortOrder: 1 }),
    t("sub", { parentId: "parent", sortOrder: 2 }),
    t("late-l2", { dueDate: day(-2), listId: "L2", sortOrder: 3 }),
    t("late-l1", { dueDate: day(-2), listId: "L1", sortOrder: 4 }),
    t("late-free", { dueDate: day(-2), sortOrder: 5 }),
    t("undated", { sortOrder: 6, tagIds: ["home"] }),
    t("listed", { listId: "L1", sortOrder: 7 }),
    t("next-week", { dueDate: day(7), sortOrder: 8 }),
    t("tomorrow", { dueDate: day(1), sortOrder: 9, tagIds: ["work"] }),
    t("done-old", { completed: true, completedAt: "2027-01-10T00:00:00Z" }),
    t("done-new", { completed: true, completedAt: "2027-01-12T00:00:00Z" }),
    t("trashed", { archivedAt: "2027-01-01T00:00:00Z" }),
  ];
  const base = { tasks, lists, tags: [] as string[], now: NOW, lingering: new Set<string>() };

  it("sorts the lanes and keeps subtasks under their parent", () => {
    const v = buildViews(base);
    // Today: by due day, then list position (no list first), then stored order.
    expect(ids(v.today)).toEqual(["late-free", "late-l1", "late-l2", "parent", "sub@1"]);
    expect(ids(v.inbox)).toEqual(["undated"]);
    expect(ids(v.upcoming)).toEqual(["tomorrow", "next-week"]);
    expect(ids(v.lists.get("L1")!)).toEqual(["late-l1", "listed"]);
    expect(ids(v.done)).toEqual(["done-new", "done-old"]);
    expect(v.counts).toEqual({ boards: 8, lists: 9, done: 2 });
    expect(v.listCounts.get("L1")).toBe(2);
  });

  it("filters by any selected tag and lets a just-completed task linger", () => {
    expect(ids(buildViews({ ...base, tags: ["home", "work"] }).upcoming)).toEqual(["tomorrow"]);
    expect(buildViews({ ...base, tags: ["home"] }).today).toEqual([]);
    const finished = tasks.map((x) => (x.id === "undated" ? { ...x, completed: true } : x));
    expect(ids(buildViews({ ...base, tasks: finished, lingering: new Set(["undated"]) }).inbox)).toEqual(["undated"]);
    expect(ids(buildViews({ ...base, tasks: finished }).inbox)).toEqual([]);
  });

  it("labels due dates around today", () => {
    const at = (offset: number) => new Date(2027, 0, 13 + offset, 9).getTime();
    expect(dueLabel(at(-1), NOW)).toMatchObject({ tone: "danger" });
    expect(dueLabel(at(-1), NOW).text).toMatch(/^Overdue · /);
    expect(dueLabel(at(0), NOW)).toEqual({ text: "Today", tone: "warning" });
    expect(dueLabel(at(1), NOW).text).toBe("Tomorrow");
    expect(dueLabel(at(3), NOW).text).toBe(new Intl.DateTimeFormat(undefined, { weekday: "long" }).format(at(3)));
  });
});

describe("drops", () => {
  const tasks = [
    t("inbox"), t("today", { dueDate: day(0) }), t("week", { dueDate: day(7) }), t("kid", { parentId: "today" }),
    t("orphan", { parentId: "gone" }),
  ];
  const byId = indexTasks(tasks);
  const get = (id: string) => byId.get(id)!;
  it.each([
    ["Inbox task on Upcoming is due tomorrow", "inbox", "upcoming", { dueDate: day(1) }],
    ["Upcoming task due next week stays", "week", "upcoming", null],
    ["Inbox task on Today", "inbox", "today", { dueDate: day(0) }],
    ["Today task on Inbox loses its date", "today", "inbox", { dueDate: null }],
    ["same lane does nothing", "inbox", "inbox", null],
    ["a subtask due through its parent moves with a date of its own", "kid", "upcoming", { dueDate: day(1) }],
  ] as const)("%s", (_n, id, lane, want) => {
    expect(dropOnLane(get(id), lane, byId, NOW)).toEqual(want);
  });
  it("moves into a list unless the parent is present", () => {
    expect(dropOnList(get("inbox"), "L1", byId)).toEqual({ listId: "L1" });
    expect(dropOnList(get("kid"), "L1", byId)).toBeNull();
    expect(dropOnList(get("orphan"), "L1", byId)).toEqual({ listId: "L1" });
  });
});

describe("texts", () => {
  it("asks about subtasks and list deletion in singular and plural", () => {
    expect(subtaskQuestion(1)).toBe("1 open subtask. Complete it too?");
    expect(subtaskQuestion(3)).toBe("3 open subtasks. Complete them too?");
    expect(listDeleteText(list("a"), 1)).toMatchObject({ keep: "Keep its 1 task", remove: "Delete it too" });
    expect(listDeleteText(list("a"), 0)).toMatchObject({ body: "The list has no open tasks.", keep: null });
    expect(listDeleteText(list("a", { shared: true }), 2).body).toBe("It's shared, so the list and its 2 tasks go to the trash for everyone in it.");
    expect(listDeleteText(list("a", { shared: true }), 0).body).toBe("It's shared, so it goes to the trash for everyone in it.");
  });
  it("reads folded lanes, ignoring anything else", () => {
    expect(readFolded('["today","bogus","inbox"]')).toEqual(["inbox", "today"]);
    expect(readFolded("{")).toEqual([]);
    expect(readFolded('"inbox"')).toEqual([]);
  });
});

describe("quick add on the Tasks screen", () => {
  const tagStore = (failing = false) => {
    const tags: TagRecord[] = [{ id: "g1", name: "Home", color: "#dc2626", profileId: "human" }];
    return {
      tags,
      list: async () => [...tags],
      create: async ({ name }: { name: string }) => {
        if (failing) throw new Error("v2_workspace_tag_name_too_long");
        const made = { id: `g${tags.length + 1}`, name, color: null, profileId: "human" };
        tags.push(made);
        return made;
      },
    };
  };
  it("matches tags ignoring case, creates new ones, keeps each once, defaults to low priority", async () => {
    const store = tagStore();
    const input = await quickAddInput({ text: "#home Buy #errands milk #HOME", tagIds: ["g1", "x"], profileId: "human" }, store);
    expect(input).toMatchObject({ title: "Buy milk", priority: 1, tagIds: ["g1", "g2", "x"], dueDate: null, listId: null });
    expect(store.tags.map((g) => g.name)).toEqual(["Home", "errands"]);
  });
  it("adds nothing for a title that is only tags, and stops when a tag cannot be made", async () => {
    const store = tagStore();
    expect(await quickAddInput({ text: "#home #new", profileId: "human" }, store)).toBeNull();
    expect(store.tags).toHaveLength(1);
    await expect(quickAddInput({ text: "Go #new", profileId: "human" }, tagStore(true))).rejects.toThrow(TAG_CREATION_FAILED);
  });
});

describe("task commits", () => {
  const source = (failing: string[] = []): TaskCommitSource => ({
    accounts: async () => [
      { login: "me", provider: "github", baseUrl: "https://api.github.com", repositories: ["me/app", "me/broken"] },
      { login: "me", provider: "forgejo", baseUrl: "https://code.example/", repositories: ["team/site"] },
      { login: "idle", provider: "github", baseUrl: "", repositories: [] },
    ],
    commits: async (_a, repo) => {
      if (failing.includes(repo)) throw new Error("HTTP 404.");
      if (repo === "me/app") return [
        { hash: "aaa111", message: "Fix\n\nCompletes: task-1234567", authorLogin: "me", date: "2027-01-02T00:00:00Z" },
        { hash: "bbb222", message: "Other\n\nRefs: task-9", authorLogin: "me", date: "2027-01-05T00:00:00Z" },
      ];
      return [{ hash: "ccc333", message: "Start\n\nRefs: task-1234567", authorLogin: "me", date: "2027-01-03T00:00:00Z" }];
    },
    parseTaskTrailers: (m) => [...m.matchAll(/^(Completes|Refs): (\S+)$/gm)].map((x) => ({ verb: x[1] === "Completes" ? "complete" : "reference", reference: x[2] })),
    resolveTaskReference: (ref, all) => all.find((id) => id.startsWith(ref)) ?? null,
  });
  it("answers the messages before any reading", async () => {
    expect(await findTaskCommits(source(), false, "task-1234567", [])).toEqual({ kind: "message", text: NOT_SIGNED_IN });
    expect(await findTaskCommits(null, true, "task-1234567", [])).toEqual({ kind: "message", text: NO_REPOSITORIES });
  });
  it("lists the commits naming the task, newest first, and the repositories that failed", async () => {
    const r = await findTaskCommits(source(["me/broken"]), true, "task-1234567-full", ["task-1234567-full", "task-9"]);
    expect(r).toEqual({
      kind: "found",
      commits: [
        { repository: "team/site", hash: "ccc333", subject: "Start", date: "2027-01-03T00:00:00Z", url: "https://code.example/team/site/commit/ccc333", completes: false },
        { repository: "me/app", hash: "aaa111", subject: "Fix", date: "2027-01-02T00:00:00Z", url: "https://github.com/me/app/commit/aaa111", completes: true },
      ],
      failed: "Could not read me/broken (HTTP 404)",
    });
  });
});
