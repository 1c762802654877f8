// What a feature area contributes to the application. Each area's index.ts
// exports one of these; features/registry.ts lists the areas, and the
// router, the sidebar, the shortcuts, the page state and the sign-out purge
// are built from that list, so none of them names an area.
import type { RouteDef, StandaloneDef } from "./router/routes";
import type { NavPage } from "./router/navigation";
import type { GlobalShortcut } from "./router/shortcuts";
import type { PageSlice } from "./pageState";
import type { Component } from "solid-js";
import type { DeviceLimitRequest } from "./session/types";
import type { WorkspaceState } from "./generation/contract";
import type { AreaStorage } from "./storage/purge";
import type { DataSlice, WorkspaceRuntime, WorkspaceServices } from "./workspace/services";
import type { FileKind } from "./model/fileKinds";

// A lifecycle state the workspace host shows before a generation opens.
export type AdmissionState = Extract<WorkspaceState, { kind: "signed-out" | "vault" | "lifecycle-pending" | "blocked" }>;

// A view an area lends to a screen of another area, by the slot's name
// (the Desk's graph tab shows the slot "desk.graph"): the screen shows the
// slot without knowing which area fills it.
export interface EmbedDef {
  slot: string;
  load: () => Promise<{ default: Component }>;
}

// An entry of the frame's second list (below the main pages): a screen the
// area has that the navigation preferences do not cover.
export interface FrameEntry {
  id: string;
  label: string;
  href: string;
}

export interface FeatureArea {
  // The area's folder name under features/.
  id: string;
  routes?: readonly RouteDef[];
  standalone?: readonly StandaloneDef[];
  navigation?: readonly NavPage[];
  shortcuts?: readonly GlobalShortcut[];
  frameEntries?: readonly FrameEntry[];
  // The file formats the area opens in a working view; "New file" offers a
  // kind only once some area declares it here.
  fileViews?: readonly string[];
  // The kinds of File the area brings (declareFileKind in model/fileKinds.ts):
  // how they are labelled, routed, filtered and created everywhere.
  fileKinds?: readonly FileKind[];
  pageState?: PageSlice;
  // The assistant's services over the area's own Files, by service name (a
  // tool is offered only when its service is handed in). The runtime is
  // there for services that reach past the store (the account keychain).
  oruHosts?(services: WorkspaceServices, runtime?: WorkspaceRuntime): Record<string, object>;
  embeds?: readonly EmbedDef[];
  storage?: AreaStorage;
  // The area's data (core/data/<area>/): services opened with every
  // generation besides core's.
  data?: readonly DataSlice[];
  // A status shown in the workspace frame's footer (the account line).
  frameStatus?: Component;
  // Something of the area the workspace frame keeps mounted over every
  // route (the application-wide drop target).
  frameOverlay?: Component;
  // The dialog of a sign-in that waits for a free device slot (one area
  // gives it).
  deviceLimitDialog?: Component<{ request: DeviceLimitRequest }>;
  // The screens of admission (sign in, vault set-up and unlock, a pending
  // account request, a blocked workspace); one area gives them.
  admissionScreen?: Component<{ state: AdmissionState }>;
  // A query parameter of the first address that opens one of the area's
  // routes instead: the route to replace the address with, or null.
  startQuery?(search: URLSearchParams): string | null;
}

// What the page's start needs of an area, before any workspace code: the
// pages chosen by path and, of the area that gives them, the admission
// screens and the device-limit dialog. An area that has any of these keeps
// them in a start.ts of its own that its index.ts spreads, so the start
// (features/start.ts) loads that file and nothing else of the area.
export type StartArea = Pick<FeatureArea, "id" | "standalone" | "deviceLimitDialog" | "admissionScreen">;

// Keeps the area's literal types while checking it against the contract.
export function defineArea<T extends FeatureArea>(area: T): T {
  return area;
}

// An area's assistant service whose module is loaded on its first call, so
// the area's entry stays small: each named method waits for the module and
// calls its own.
export function lazyService<T extends object, K extends keyof T>(load: () => Promise<T>, names: readonly K[]): Pick<T, K> {
  let loading: Promise<T> | null = null;
  return Object.fromEntries(names.map((n) => [n, async (...args: unknown[]) => {
    const service = await (loading ??= load().catch((e) => { loading = null; throw e; }));
    return (service[n] as (...a: unknown[]) => unknown).apply(service, args);
  }])) as Pick<T, K>;
}

