// Paths of the page: standalone pages chosen before any workspace opens, and
// the workspace routes in declaration order (the first match wins).
export type StandalonePage = "AuthDevice" | "AuthCallback" | "ConnectOpen" | "AccountDelete" | "ScheduleGuest" | "MeetGuest";

export function standalonePageFor(path: string): StandalonePage | null {
  if (path === "/auth/device") return "AuthDevice";
  if (path.startsWith("/auth")) return "AuthCallback";
  if (path === "/connect/open") return "ConnectOpen";
  if (path === "/account/delete" || path === "/account/delete/") return "AccountDelete";
  if (/^\/schedule\/[^/]+\/?$/.test(path)) return "ScheduleGuest";
  if (/^\/meet\/[^/]+\/?$/.test(path)) return "MeetGuest";
  return null;
}

const COMMON = ["files", "links", "tags", "folders", "tasks", "events", "persons", "contacts"];
const FILE_SET = [...COMMON, "profiles", "userSettings", "sharedEntities", "fileComments"];

export interface RouteDef {
  path: string;
  view: string; // the view's chunk name, or the redirect's kind
  redirect?: (params: Record<string, string>, search: string) => string;
  collections?: string[];
}

export const ROUTES: RouteDef[] = [
  { path: "/", view: "Start" },
  { path: "/today", view: "redirect", redirect: () => "/" },
  { path: "/home", view: "Home", collections: ["files", "profiles", "userSettings"] },
  { path: "/calendar", view: "Calendar", collections: ["files", "profiles", "tasks", "tags", "events", "calendarSources", "integrationAccounts", "routineConfigs", "routineEntries", "persons", "participations", "userSettings"] },
  { path: "/desk", view: "Desk", collections: [...COMMON, "userSettings", "sharedEntities", "collabInvites", "groups"] },
  { path: "/tasks", view: "Tasks", collections: ["tasks", "taskLists", "tags", "folders", "userSettings"] },
  { path: "/discover", view: "redirect", redirect: () => "/" },
  { path: "/oru/:id?", view: "Oru", collections: ["files", "tags", "profiles"] },
  { path: "/ferns/:id?", view: "redirect", redirect: () => "/" },
  { path: "/connect/:conversationId?", view: "Messages" },
  { path: "/people/:fingerprint", view: "PersonPage" },
  { path: "/rooms/:roomId", view: "RoomJoin" },
  {
    path: "/messages/:conversationId?", view: "redirect",
    redirect: (p, search) => "/connect" + (p.conversationId ? "/" + encodeURIComponent(p.conversationId) : "") + search,
  },
  { path: "/notes/:id", view: "Editor", collections: [...COMMON, "userSettings", "sharedEntities", "workflowRuns"] },
  { path: "/sheets/:id", view: "Sheet", collections: [...FILE_SET, "participations"] },
  { path: "/drawings/:id", view: "Drawing", collections: FILE_SET },
  { path: "/docs/:id", view: "Docs", collections: FILE_SET },
  { path: "/audio/:id", view: "AudioNote", collections: [...COMMON, "userSettings"] },
  { path: "/reader/:id", view: "Reader", collections: [...COMMON, "userSettings", "readerAnnotations"] },
  { path: "/slides/:id", view: "Slides", collections: FILE_SET },
  { path: "/stores/:id", view: "Store", collections: [...COMMON, "profiles", "userSettings"] },
  { path: "/pages/:id", view: "PageView", collections: [...COMMON, "profiles", "userSettings"] },
  { path: "/images/:id", view: "Image", collections: FILE_SET },
  { path: "/videos/:id", view: "Video", collections: [...COMMON, "userSettings"] },
  { path: "/streams/:id", view: "StreamEditor", collections: ["files", "folders", "tags", "profiles", "userSettings", "sharedEntities"] },
  { path: "/projects/:id", view: "Project", collections: ["files", "folders", "tags", "profiles", "userSettings"] },
  { path: "/notes", view: "redirect", redirect: () => "/desk?tab=files" },
  { path: "/tags/:name", view: "TagView", collections: [...COMMON, "userSettings"] },
  { path: "/settings", view: "Settings" },
  { path: "/import", view: "Import", collections: ["files", "folders", "tags", "tasks", "events"] },
  { path: "/export", view: "Export", collections: ["files", "profiles", "tasks", "tags", "events"] },
  { path: "/listen", view: "Listen", collections: ["files", "tags", "userSettings", "subscriptions", "subscriptionItems"] },
  { path: "/sounds", view: "redirect", redirect: () => "/listen" },
  { path: "/trash", view: "Trash", collections: ["files", "tasks", "events"] },
  { path: "/oauth/callback", view: "OAuthCallback" },
];

export interface RouteMatch {
  route: RouteDef | null; // null: the catch-all
  params: Record<string, string>;
}

function matchPattern(pattern: string, path: string): Record<string, string> | null {
  const want = pattern.split("/").filter(Boolean);
  const have = path.split("/").filter(Boolean);
  const params: Record<string, string> = {};
  let i = 0;
  for (const part of want) {
    const optional = part.endsWith("?");
    if (part.startsWith(":")) {
      const name = part.slice(1).replace(/\?$/, "");
      if (i < have.length) {
        try { params[name] = decodeURIComponent(have[i++]); } catch { return null; }
      } else if (!optional) return null;
    } else if (have[i++] !== part) return null;
  }
  return i === have.length ? params : null;
}

export function matchRoute(path: string): RouteMatch {
  for (const route of ROUTES) {
    const params = matchPattern(route.path, path);
    if (params) return { route, params };
  }
  return { route: null, params: {} };
}

// A route request names an in-app path: one leading "/", never "//".
export function isRouteRequestPath(path: unknown): path is string {
  return typeof path === "string" && path.startsWith("/") && !path.startsWith("//");
}
