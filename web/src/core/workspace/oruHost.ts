// What the assistant's actions may call in this workspace: the engine asks
// for one service method at a time (core/engines/oru.ts runs the steps), and
// only the methods named here answer, so an action reaches nothing of the
// workspace but what the assistant's tools are for.
import type { WorkspaceServices } from "./services";

// One page request with redirects left to the engine, which checks every
// address again before it asks for the next.
export interface OruWebRequest {
  url: string;
  method: "GET";
  redirect: "manual";
}
export interface OruWebAnswer {
  status: number;
  // A redirect's target, resolved against the request's address.
  location?: string;
  contentType?: string;
  body?: string;
}
export type OruFetch = (url: string, init: { method: string; redirect: "manual"; signal?: AbortSignal }) => Promise<Response>;

// Pages larger than this are cut before the engine sees them.
export const ORU_WEB_BODY_LIMIT = 2 * 1024 * 1024;

export function oruWebHost(fetcher: OruFetch) {
  return {
    async fetch(request: OruWebRequest): Promise<OruWebAnswer> {
      const res = await fetcher(request.url, { method: "GET", redirect: "manual" });
      const location = res.headers.get("location");
      if (res.status >= 300 && res.status < 400)
        return { status: res.status, ...(location ? { location: new URL(location, request.url).href } : {}) };
      const contentType = res.headers.get("content-type") ?? "";
      const reader = res.body?.getReader();
      const chunks: Uint8Array[] = [];
      let size = 0;
      while (reader) {
        const { done, value } = await reader.read();
        if (done) break;
        const room = ORU_WEB_BODY_LIMIT - size;
        chunks.push(value.length > room ? value.subarray(0, room) : value);
        size += Math.min(value.length, room);
        if (size >= ORU_WEB_BODY_LIMIT) {
          await reader.cancel();
          break;
        }
      }
      const bytes = new Uint8Array(size);
      let at = 0;
      for (const c of chunks) { bytes.set(c, at); at += c.length; }
      return { status: res.status, contentType, body: new TextDecoder().decode(bytes) };
    },
  };
}

const bind = <T extends object, K extends keyof T>(target: T, names: readonly K[]) =>
  Object.fromEntries(names.map((n) => [n, (target[n] as (...a: unknown[]) => unknown).bind(target)])) as Pick<T, K>;

export function oruHostServices(s: WorkspaceServices, options: { profileId?: string; web?: ReturnType<typeof oruWebHost> } = {}) {
  return {
    profileId: options.profileId ?? "human",
    tasks: bind(s.tasks, ["get", "list", "create", "update", "setCompleted", "archive"] as const),
    taskLists: bind(s.taskLists, ["list", "create", "update", "archive"] as const),
    files: bind(s.files, ["list", "getCatalog", "open", "create", "save", "move", "trash"] as const),
    folders: bind(s.folders, ["create"] as const),
    tags: bind(s.tags, ["list", "create"] as const),
    links: bind(s.links, ["list", "get", "createWithId"] as const),
    events: bind(s.planning.events, ["get", "create", "update", "archive", "occurrences"] as const),
    ...(options.web ? { web: options.web } : {}),
  };
}
