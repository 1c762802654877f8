// The application assembled from its feature areas: one route table, one
// sidebar model, one shortcut list, the page-state slices and the sign-out
// purge's keys. main.tsx installs the registry's list once; what is built
// here reads only the list it is given.
import { createContext, useContext } from "solid-js";
import type { EmbedDef, FeatureArea, FrameEntry } from "./feature";
import { coreFileKinds, installFileKinds, type FileKind } from "./model/fileKinds";
import { createNavigation, type Navigation } from "./router/navigation";
import { CORE_ROUTES, type RouteDef, type StandaloneDef } from "./router/routes";
import { CORE_SHORTCUTS, type GlobalShortcut } from "./router/shortcuts";
import type { PageSlice } from "./pageState";
import type { AreaStorage } from "./storage/purge";
import { installDataSlices } from "./workspace/slices";
import { coreCollections, installCollections } from "./store/declarations";

export interface AppAssembly {
  routes: readonly RouteDef[];
  standalone: readonly StandaloneDef[];
  navigation: Navigation;
  shortcuts: readonly GlobalShortcut[];
  frameEntries: readonly FrameEntry[];
  // The kinds "New file" offers: creatable, with a view to open them in.
  creatableKinds: readonly FileKind[];
  pageSlices: readonly PageSlice[];
  startQueries: readonly NonNullable<FeatureArea["startQuery"]>[];
  frameStatus: readonly NonNullable<FeatureArea["frameStatus"]>[];
  frameOverlays: readonly NonNullable<FeatureArea["frameOverlay"]>[];
  deviceLimitDialog?: FeatureArea["deviceLimitDialog"];
  admissionScreen?: FeatureArea["admissionScreen"];
  // What each area keeps in page storage, for the purge at sign-out.
  storage: readonly (AreaStorage | undefined)[];
}

// The assembly the workspace frame was built from, for the views that
// describe the frame itself (the sidebar's settings, the shortcut list).
export const AssemblyContext = createContext<AppAssembly | null>(null);
export const useAssembly = () => useContext(AssemblyContext);

export function assemble(areas: readonly FeatureArea[]): AppAssembly {
  return {
    routes: [...CORE_ROUTES, ...areas.flatMap((a) => a.routes ?? [])],
    standalone: areas.flatMap((a) => a.standalone ?? []),
    navigation: createNavigation(areas.flatMap((a) => a.navigation ?? [])),
    shortcuts: [...CORE_SHORTCUTS, ...areas.flatMap((a) => a.shortcuts ?? [])],
    frameEntries: areas.flatMap((a) => a.frameEntries ?? []),
    creatableKinds: creatableKinds(areas),
    pageSlices: areas.flatMap((a) => (a.pageState ? [a.pageState] : [])),
    startQueries: areas.flatMap((a) => (a.startQuery ? [a.startQuery.bind(a)] : [])),
    frameStatus: areas.flatMap((a) => (a.frameStatus ? [a.frameStatus] : [])),
    frameOverlays: areas.flatMap((a) => (a.frameOverlay ? [a.frameOverlay] : [])),
    deviceLimitDialog: areas.find((a) => a.deviceLimitDialog)?.deviceLimitDialog,
    admissionScreen: areas.find((a) => a.admissionScreen)?.admissionScreen,
    storage: areas.map((a) => a.storage),
  };
}

export function creatableKinds(areas: readonly FeatureArea[]): FileKind[] {
  const viewed = new Set(areas.flatMap((a) => a.fileViews ?? []));
  return [...coreFileKinds, ...areas.flatMap((a) => a.fileKinds ?? [])]
    .filter((k) => k.creatable && viewed.has(k.format)).sort((x, y) => x.order - y.order);
}

// What two areas must never both claim. Each problem is one line naming the
// thing and the areas.
export function conflicts(areas: readonly FeatureArea[]): string[] {
  const problems: string[] = [];
  const claims = new Map<string, string>();
  const claim = (kind: string, name: string, area: string) => {
    const key = `${kind} ${name}`;
    const prior = claims.get(key);
    if (prior !== undefined) problems.push(`${key}: ${prior} and ${area}`);
    else claims.set(key, area);
  };
  for (const r of CORE_ROUTES) claim("route", r.path, "core");
  for (const s of CORE_SHORTCUTS) { claim("shortcut", s.id, "core"); claim("keys", s.keys, "core"); }
  for (const c of coreCollections) claim("collection", c.collection, "core");
  for (const k of coreFileKinds) claim("file kind", k.format, "core");
  for (const a of areas) {
    claim("area", a.id, a.id);
    for (const r of a.routes ?? []) claim("route", r.path, a.id);
    for (const p of a.standalone ?? []) claim("standalone page", p.page, a.id);
    for (const n of a.navigation ?? []) {
      claim("navigation entry", n.id, a.id);
      for (const v of n.views ?? []) claim("navigation view", v.id, a.id);
      for (const alias of n.aliases ?? []) claim("navigation entry", alias, a.id);
    }
    for (const s of a.shortcuts ?? []) { claim("shortcut", s.id, a.id); claim("keys", s.keys, a.id); }
    for (const e of a.frameEntries ?? []) claim("frame entry", e.id, a.id);
    for (const f of a.fileViews ?? []) claim("file view", f, a.id);
    for (const k of a.fileKinds ?? []) claim("file kind", k.format, a.id);
    if (a.pageState) claim("page-state slice", a.pageState.area, a.id);
    for (const e of a.embeds ?? []) claim("embed slot", e.slot, a.id);
    for (const n of a.storage?.names ?? []) claim("storage name", n, a.id);
    for (const d of a.data ?? []) {
      claim("workspace service", d.name, a.id);
      for (const c of d.collections ?? []) claim("collection", c.collection, a.id);
    }
  }
  return problems;
}

let installed: readonly FeatureArea[] = [];

// Called once by the entry module with the registry's list.
export function installFeatureAreas(areas: readonly FeatureArea[]): void {
  installed = areas;
  const slices = areas.flatMap((a) => a.data ?? []);
  installCollections(slices.flatMap((s) => s.collections ?? []));
  installFileKinds(areas.flatMap((a) => a.fileKinds ?? []));
  installDataSlices(slices);
}

export function featureAreas(): readonly FeatureArea[] {
  return installed;
}

// The view lent to a slot, if an area fills it.
export function embedFor(slot: string): EmbedDef | null {
  for (const a of installed) for (const e of a.embeds ?? []) if (e.slot === slot) return e;
  return null;
}
