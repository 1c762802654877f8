// The application as the registry assembles it: the route table, the
// standalone pages, the sidebar, the shortcuts, the page state and the
// sign-out purge, checked against what the application promises.
import { afterAll, describe, expect, it, vi } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import { assemble, conflicts, creatableKinds, installFeatureAreas } from "../core/areas";
import { declareFileKind, fileKind, filterableKinds, templatesFolderFor } from "../core/model/fileKinds";
import { installCollections, syncedCollection, syncedCollections } from "../core/store/declarations";
import { indexedDbDatabases } from "../core/store/indexeddb";
import { nativeDatabases } from "../core/store/native";
import { createSqlJsInvoke } from "../platform/database/testing/sqlJsInvoke";
import { syncCollection } from "../core/sync/driver";
import { syncJournal } from "../core/sync/journal";
import { FakeService } from "../core/sync/testkit";
import { payloadRefsOf } from "../core/sync/refs";
import { NAVIGATION_KEY, type NavigationPreferences } from "../core/router/navigation";
import { watchNavigation } from "../ui/navigationSource";
import type { FeatureArea } from "../core/feature";
import { createPageState } from "../core/pageState";
import { isRouteRequestPath, matchRoute, standalonePageFor } from "../core/router/routes";
import { SequenceMatcher, type ShortcutContext } from "../core/router/shortcuts";
import { purgeDeviceAccountState } from "../core/storage/purge";
import { MemoryStorage } from "../platform/memoryStorage";
import { testWorkspace } from "../core/workspace/testing/workspace";
import { trashSlice } from "../core/data/trash";
import { FEATURES } from "./registry";
import { START, START_AREAS } from "./start";
import { calendarState } from "./calendar";
import { deskState } from "./desk";
import { notesState } from "./notes";

const app = assemble(FEATURES);
const nav = app.navigation;

describe("registry", () => {
  it("no two areas claim one route, page, entry, shortcut, key sequence, slice or storage name", () => {
    expect(conflicts(FEATURES)).toEqual([]);
  });

  it("a clash names the thing and both areas", () => {
    const a: FeatureArea = { id: "a", routes: [{ path: "/x", view: "X" }], storage: { names: ["k"] } };
    const b: FeatureArea = { id: "b", routes: [{ path: "/x", view: "Y" }], storage: { names: ["k"] }, shortcuts: [{ ...app.shortcuts[0], id: "mine" }] };
    expect(conflicts([a, b])).toEqual(["route /x: a and b", "keys /: core and b", "storage name k: a and b"]);
    expect(conflicts([{ id: "a", data: [trashSlice] }, { id: "b", data: [trashSlice] }])).toEqual(["workspace service trash: a and b"]);
    const clips = syncedCollection("clips");
    const slice = (name: string, ...collections: string[]) => ({ name, open: () => ({}), collections: collections.map((c) => syncedCollection(c)) });
    expect(conflicts([
      { id: "a", data: [slice("a", "clips", "files")], fileKinds: [declareFileKind({ ...fileKind("markdown") })] },
      { id: "b", data: [{ ...slice("b"), collections: [clips] }], fileKinds: [declareFileKind({ ...fileKind("x"), format: "x" })] },
      { id: "c", fileKinds: [declareFileKind({ ...fileKind("x"), format: "x" })] },
    ])).toEqual(["file kind markdown: core and a", "collection files: core and a", "collection clips: a and b", "file kind x: b and c"]);
  });
});

describe("data slices", () => {
  const kit = testWorkspace();

  it("open with the generation as the services their areas name, over the same store as core's", async () => {
    const { s } = await kit.open({ slices: FEATURES.flatMap((a) => a.data ?? []) });
    const file = await s.files.create({ title: "Draft" });
    await s.files.trash(String(file.id));
    expect((await s.trash.list()).map((i) => [i.kind, i.id])).toEqual([["file", file.id]]);
    await s.trash.restore("file", String(file.id));
    expect(await s.trash.list()).toEqual([]);
  });

  it("a name already taken, by core or another slice, is refused", async () => {
    await expect(kit.open({ slices: [trashSlice, trashSlice] })).rejects.toThrow("workspace service 'trash' is opened twice");
    await expect(kit.open({ slices: [{ name: "files", open: () => ({}) }] })).rejects.toThrow("workspace service 'files' is opened twice");
  });
});

// What an area brings besides services: a synced collection, kept and
// exchanged as core's are, and a kind of File labelled and routed as core's.
describe("an area's collections and file kinds", () => {
  vi.setConfig({ testTimeout: 30_000 });
  const clips = syncedCollection("clips", { tier: "hot", payloads: { field: "bodyRef" } });
  const clipKind = declareFileKind({ format: "clip", label: "Clip", plural: "Clips", defaultTitle: "Untitled Clip", route: "/clips", order: 25, templates: "-clips" });
  const area: FeatureArea = { id: "clips", data: [{ name: "clips", open: () => ({}), collections: [clips] }], fileKinds: [clipKind] };
  afterAll(() => installFeatureAreas(FEATURES));

  it("are known everywhere once the areas are installed, and gone with the area", () => {
    installFeatureAreas([...FEATURES, area]);
    expect(syncedCollections().at(-1)).toBe(clips);
    expect([fileKind("clip").label, templatesFolderFor("clip"), filterableKinds().map((k) => k.format).slice(0, 3)])
      .toEqual(["Clip", "folder-system-templates-clips", ["sheet", "clip", "drawing"]]);
    expect(fileKind("sheet").defaultTitle).toBe("Untitled Sheet");
    installFeatureAreas(FEATURES);
    expect(syncedCollections().map((d) => d.collection)).not.toContain("clips");
    expect(fileKind("clip").label).toBe("clip");
    expect(() => installFeatureAreas([...FEATURES, area, { ...area, id: "again" }])).toThrow("collection 'clips' is declared twice");
    expect(() => installCollections([syncedCollection("_mine")])).toThrow("'_mine' cannot name a synced collection");
  });

  it.each([
    ["IndexedDB", async () => { const f = new IDBFactory(); return indexedDbDatabases({ factory: () => f }); }],
    ["desktop SQL", async () => nativeDatabases({ invoke: (await createSqlJsInvoke()).invoke })],
  ])("a collection is stored, queued with its payload and synced to another device (%s)", async (_name, storage) => {
    // The page makes its databases before the areas are installed.
    installFeatureAreas(FEATURES);
    const databases = [await storage(), await storage()];
    installFeatureAreas([...FEATURES, area]);
    const service = new FakeService();
    const device = async (i: number, writerId: string) => {
      const db = await databases[i].open("acc", "g1");
      await db.adapter.init();
      return syncJournal(db.adapter, { writerId, now: () => "2026-03-01T00:00:00.000Z" });
    };
    const [a, b] = [await device(0, "w-a"), await device(1, "w-b")];
    const bodyRef = { id: "p1", byteLength: 3, mediaType: "text/plain" };
    await a.adapter.put("clips", { id: "c1", title: "First clip", bodyRef });
    const [entry] = await a.outbox("clips");
    expect(payloadRefsOf("clips", (await a.changeFor(entry))?.record)).toEqual({ payloadRef: bodyRef });
    for (const j of [a, b]) await syncCollection({ journal: j, client: service.client("clips") }, "clips");
    expect((await b.adapter.query("clips", {})).map((r) => r.title)).toEqual(["First clip"]);
  });
});

describe("standalone pages", () => {
  it.each([
    ["/auth/device", "AuthDevice"], ["/auth", "AuthCallback"], ["/auth/callback", "AuthCallback"],
    ["/connect/open", "ConnectOpen"], ["/account/delete", "AccountDelete"], ["/account/delete/", "AccountDelete"],
    ["/schedule/abc", "ScheduleGuest"], ["/schedule/abc/", "ScheduleGuest"], ["/schedule/a/b", null],
    ["/meet/room", "MeetGuest"], ["/connect", null], ["/", null],
  ])("%s → %s", (path, page) => expect(standalonePageFor(app.standalone, path)?.page ?? null).toBe(page));
});

describe("workspace routes", () => {
  it.each([
    ["/", "Start", {}], ["/desk", "Desk", {}], ["/oru", "Oru", {}], ["/oru/x1", "Oru", { id: "x1" }], ["/ferns/7", "Ferns", { id: "7" }],
    ["/connect/c%2F1", "Messages", { conversationId: "c/1" }], ["/notes/n1", "Editor", { id: "n1" }],
    ["/notes", "redirect", {}], ["/people", null, {}], ["/nowhere", null, {}], ["/desk/extra", null, {}],
  ])("%s → %s", (path, view, params) => {
    const m = matchRoute(app.routes, path);
    expect(m.route?.view ?? null).toBe(view);
    expect(m.params).toEqual(params);
  });

  it.each([
    ["/messages", "", "/connect"], ["/messages/c1", "?x=1", "/connect/c1?x=1"], ["/notes", "", "/desk?tab=files"],
    ["/sounds", "", "/listen"], ["/today", "", "/"],
  ])("%s%s redirects to %s", (path, search, to) => {
    const m = matchRoute(app.routes, path);
    expect(m.route?.redirect?.(m.params, search)).toBe(to);
  });

  it("every page people can open has a human name, never a chunk name", () => {
    const named = [...app.routes.filter((r) => !r.redirect && r.view !== "Start"), ...app.standalone];
    const bad = named.filter((r) => !r.title || /[a-z][A-Z]/.test(r.title) || r.title === ("page" in r ? r.page : "")).map((r) => r.title ?? "");
    expect(bad.filter((t) => !["Home", "Calendar", "Desk", "Tasks", "Listen", "Settings", "Oru", "Ferns"].includes(t))).toEqual([]);
  });

  it("every view route loads a chunk", () => {
    const missing = app.routes.filter((r) => !r.redirect && r.view !== "Start" && !r.load).map((r) => r.path);
    expect(missing).toEqual([]);
  });

  it.each([["/tasks", true], ["//evil.example", false], ["tasks", false], [42, false]])("route request %s accepted: %s", (p, ok) =>
    expect(isRouteRequestPath(p)).toBe(ok));

  it("?conv= on the first address opens that conversation", () => {
    const first = (q: string) => app.startQueries.map((s) => s(new URLSearchParams(q))).find((to) => to !== null) ?? null;
    expect(first("?conv=a/b")).toBe("/connect/a%2Fb");
    expect(first("?x=1")).toBeNull();
  });
});

describe("navigation preferences", () => {
  it("defaults hide Listen and open Desk", () => {
    const p = nav.normalize(undefined);
    expect(p).toEqual({ hiddenPages: ["listen"], pinnedDeskViews: [], defaultPage: "desk", mobileTabs: ["desk", "calendar", "tasks", "connect"] });
    expect(nav.visibleEntries(p)).toEqual(["desk", "calendar", "tasks", "connect"]);
    expect(nav.startPath(p)).toBe("/desk");
  });

  it("all pages hidden shows them all again", () => {
    const p = nav.normalize({ hiddenPages: ["desk", "calendar", "tasks", "connect", "listen"] });
    expect(p.hiddenPages).toEqual([]);
  });

  it("a hidden default page falls back to desk; desk:tasks means tasks", () => {
    expect(nav.normalize({ defaultPage: "listen", hiddenPages: ["listen"] }).defaultPage).toBe("desk");
    expect(nav.normalize({ defaultPage: "desk:tasks" }).defaultPage).toBe("tasks");
    expect(nav.normalize({ defaultPage: "tasks", hiddenPages: ["desk", "tasks"] }).defaultPage).toBe("calendar");
  });

  it("pins fit the eight-entry sidebar", () => {
    const p = nav.normalize({ hiddenPages: [], pinnedDeskViews: ["graph", "graph", "bogus"] });
    expect(p.pinnedDeskViews).toEqual(["graph"]);
    expect(nav.visibleEntries(p)).toEqual(["desk", "desk:graph", "calendar", "tasks", "connect", "listen"]);
    expect(nav.pinView(p, "graph")).toBe(p);
    expect(nav.entry("desk:graph")).toMatchObject({ label: "Graph", href: "/desk?tab=graph" });
  });

  it("mobile tabs keep visible entries, up to four, filled in order", () => {
    expect(nav.normalize({ mobileTabs: ["listen", "tasks", "tasks"] }).mobileTabs).toEqual(["tasks", "desk", "calendar", "connect"]);
    const p = nav.normalize({ hiddenPages: [], pinnedDeskViews: ["graph"], mobileTabs: ["desk:graph", "desk:tasks"] });
    expect(p.mobileTabs).toEqual(["desk:graph", "tasks", "desk", "calendar"]);
    expect(nav.moveTab(nav.normalize({}), "connect", 0).mobileTabs).toEqual(["connect", "calendar", "tasks", "desk"]);
  });

  it("the entry of a location: \"/\" is the start page's, a pinned view beats its page", () => {
    const pinned = nav.normalize({ hiddenPages: [], pinnedDeskViews: ["graph"], defaultPage: "calendar" });
    const cases: [NavigationPreferences, string, string, string | null][] = [
      [nav.defaults, "/", "", "desk"],
      [pinned, "/", "", "calendar"],
      [pinned, "/desk", "?tab=graph", "desk:graph"],
      [pinned, "/desk", "?tab=files", "desk"],
      [nav.defaults, "/connect/c1", "", "connect"],
      [nav.defaults, "/listen", "", null],
      [nav.defaults, "/tasksx", "", null],
      [nav.defaults, "/settings", "", null],
    ];
    for (const [p, path, search, want] of cases) expect([path + search, nav.activeEntry(p, path, search)]).toEqual([path + search, want]);
  });
});

describe("the sidebar's preferences source", () => {
  const settings = (read: () => Promise<Record<string, unknown>>) => ({ services: { userSettings: { read } } }) as never;
  const watch = async (runtime: Parameters<typeof watchNavigation>[0]) => {
    const seen: NavigationPreferences[] = [];
    const stop = watchNavigation(runtime, nav, (p) => seen.push(p));
    await new Promise((r) => setTimeout(r, 0));
    return { seen, stop };
  };

  it("reads the stored record's navigation key, normalised", async () => {
    const { seen } = await watch(settings(async () => ({ id: "user-settings", [NAVIGATION_KEY]: { hiddenPages: ["connect", "bogus"], defaultPage: "tasks" } })));
    expect(seen).toHaveLength(1);
    expect(nav.visibleEntries(seen[0])).toEqual(["desk", "calendar", "tasks", "listen"]);
    expect(nav.startPath(seen[0])).toBe("/tasks");
  });

  it("no record, a damaged one or a failed read gives the defaults", async () => {
    for (const read of [async () => ({}), async () => ({ [NAVIGATION_KEY]: "nonsense" }), async () => { throw new Error("store closed"); }]) {
      const { seen } = await watch(settings(read));
      expect(seen).toEqual([nav.defaults]);
    }
    expect((await watch(undefined)).seen).toEqual([nav.defaults]);
  });

  it("the stored record is read again when the store reports it changed, until the sidebar goes", async () => {
    let stored: Record<string, unknown> = {};
    const listeners = new Set<(names: Set<string>) => void>();
    const changes = { subscribe: (l: (names: Set<string>) => void) => { listeners.add(l); return () => listeners.delete(l); } };
    const { seen, stop } = await watch({ services: { userSettings: { read: async () => stored }, changes } } as never);
    stored = { [NAVIGATION_KEY]: { hiddenPages: ["connect"] } };
    for (const l of listeners) l(new Set(["tasks"]));
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toHaveLength(1);
    for (const l of listeners) l(new Set(["userSettings"]));
    await new Promise((r) => setTimeout(r, 0));
    expect(nav.visibleEntries(seen[1])).toEqual(["desk", "calendar", "tasks", "listen"]);
    stop();
    expect(listeners.size).toBe(0);
  });

  it("a preferences service is followed until the sidebar goes", async () => {
    let value: unknown = { hiddenPages: [] };
    const listeners = new Set<() => void>();
    const preferences = { read: () => value, set: async () => {}, subscribe: (l: () => void) => { listeners.add(l); return () => listeners.delete(l); } };
    const { seen, stop } = await watch({ preferences, services: {} as never });
    value = { hiddenPages: ["calendar"] };
    for (const l of listeners) l();
    stop();
    expect(listeners.size).toBe(0);
    expect(seen.map((p) => nav.visibleEntries(p))).toEqual([["desk", "calendar", "tasks", "connect", "listen"], ["desk", "tasks", "connect", "listen"]]);
  });
});

describe("New file", () => {
  it("offers a kind only once an area declares a view for it", () => {
    expect(creatableKinds(FEATURES).map((k) => k.format)).toEqual(["markdown", "sheet", "drawing", "reader", "audio", "docs", "slides", "page", "stream"]);
    const stores: FeatureArea = { id: "stores", fileViews: ["store", "video"] };
    // Video has a view here but is never made from the menu.
    expect(creatableKinds([...FEATURES, stores]).map((k) => k.format)).toEqual(["markdown", "sheet", "drawing", "reader", "audio", "docs", "slides", "store", "page", "stream"]);
    expect(conflicts([...FEATURES, { id: "again", fileViews: ["markdown"] }])).toEqual(["file view markdown: notes and again"]);
  });
});

describe("key sequences", () => {
  const press = (m: SequenceMatcher, key: string, extra: Partial<{ editable: boolean; shiftKey: boolean }> = {}) =>
    m.press({ key, editable: false, ...extra });

  it("g t goes to Tasks; g then a pause then t does not", () => {
    let now = 0;
    const m = new SequenceMatcher([...app.shortcuts], () => now);
    expect(press(m, "g")).toBe("consumed");
    expect(press(m, "t")).toBe("nav-tasks");
    expect(press(m, "g")).toBe("consumed");
    now += 1001;
    expect(press(m, "t")).toBeNull();
  });

  it("keys in a text field never advance a sequence; chords still run", () => {
    const m = new SequenceMatcher([...app.shortcuts]);
    expect(press(m, "g", { editable: true })).toBeNull();
    expect(press(m, "t", { editable: true })).toBeNull();
    expect(press(m, "G", { shiftKey: true, editable: true })).toBe("scroll-bottom");
  });

  it("g g scrolls to the top; escape clears; a miss restarts with the key alone", () => {
    const m = new SequenceMatcher([...app.shortcuts]);
    press(m, "g");
    expect(press(m, "g")).toBe("scroll-top");
    press(m, "g");
    expect(press(m, "Escape")).toBeNull();
    expect(press(m, "t")).toBeNull();
    press(m, "g");
    expect(press(m, "j")).toBe("nav-journal");
    press(m, ",");
    expect(press(m, "j")).toBe("list-next");
    expect(press(m, "/")).toBe("quick-search");
  });

  it("each shortcut does what it says", () => {
    const went: string[] = [];
    const fired: string[] = [];
    let path = "/tasks?x=1";
    const ctx: ShortcutContext = {
      location: () => ({ path: path.split("?")[0], search: path.includes("?") ? "?" + path.split("?")[1] : "", hash: "" }),
      navigate: (to) => { went.push(to); path = to; },
      fire: (e) => fired.push(e),
      scroller: () => null,
      memory: new Map(),
    };
    const run = (id: string) => app.shortcuts.find((s) => s.id === id)!.run(ctx);
    run("toggle-settings");
    run("toggle-settings");
    run("nav-journal");
    run("nav-desk");
    run("new-file");
    run("oru-chat");
    expect(went.slice(0, 2)).toEqual(["/settings", "/tasks?x=1"]);
    expect(went[2]).toMatch(/^\/calendar\?view=day&date=\d{4}-\d{2}-\d{2}$/);
    expect(went[3]).toBe("/desk");
    expect(fired).toEqual(["fg:new-note", "fg:toggle-oru"]);
  });

  it("g s from settings first returns to /today", () => {
    const went: string[] = [];
    const ctx: ShortcutContext = {
      location: () => ({ path: "/settings", search: "", hash: "" }), navigate: (to) => went.push(to),
      fire: () => undefined, scroller: () => null, memory: new Map(),
    };
    app.shortcuts.find((s) => s.id === "toggle-settings")!.run(ctx);
    expect(went).toEqual(["/today"]);
  });
});

describe("page state", () => {
  it("every area starts with its first values", () => {
    const p = createPageState(app.pageSlices, new Date(2026, 2, 7));
    expect(p.get(calendarState)).toEqual({ viewMode: "month", selectedDate: "2026-03-07" });
    p.set(deskState, { scrollTop: 120, graphZoom: 2 });
    expect(p.get(deskState)).toMatchObject({ activeTab: "files", scrollTop: 120, graphZoom: 2, fileTypeFilter: "all" });
    expect(p.get(notesState)).toMatchObject({ sortBy: "updated", sortOrder: "desc", showOrganize: true });
    expect(app.pageSlices.map((s) => s.area).sort()).toEqual(["calendar", "connect", "desk", "graph", "listen", "notes", "tasks"]);
  });
});

describe("sign-out purge", () => {
  it("removes the areas' keys in the application's order", () => {
    const keys = [
      "fg:audio-unified:resume:account:x", "fg_read_receipts_enabled", "ferngrove_oru_messages", "fg:audio-unified",
      "fg_connect_labels", "fg:file-view:anonymous", "fg:calendar-oauth-v2",
    ];
    const local = new MemoryStorage(keys);
    const out = purgeDeviceAccountState({ local, session: new MemoryStorage(), areas: FEATURES.map((a) => a.storage) });
    // Removal is attempted for absent keys too; the order of the present ones is what shows.
    expect(out.localKeys.filter((k) => keys.includes(k))).toEqual([
      "ferngrove_oru_messages", "fg_connect_labels", "fg_read_receipts_enabled", "fg:audio-unified",
      "fg:audio-unified:resume:account:x", "fg:file-view:anonymous",
    ]);
    expect([...local.m.keys()]).toEqual(["fg:calendar-oauth-v2"]);
  });
});

// The page's start builds its first screens from features/start.ts alone:
// it must give what the whole assembly gives, or a page chosen by path
// would differ with the workspace's code loaded.
describe("the start", () => {
  it("holds every area's pages chosen by path, in the registry's order, and the admission screens", () => {
    expect(START.standalone).toEqual(app.standalone);
    expect(START.admissionScreen).toBe(app.admissionScreen);
    expect(START.deviceLimitDialog).toBe(app.deviceLimitDialog);
    const needed = FEATURES.filter((a) => a.standalone || a.admissionScreen || a.deviceLimitDialog).map((a) => a.id);
    expect(START_AREAS.map((a) => a.id)).toEqual(needed);
  });
});
