// Fetching outside content (feeds, pages, PDFs, images) and the checks on
// outside URLs. The desktop fetches straight through the platform; a page
// goes through the service's fetch relay.
import { serviceOrigin } from "../api/settings";

export type OutsideKind = "pdf" | "json" | "feed" | "image";

export const ACCEPTED_TYPES: Record<Exclude<OutsideKind, "image">, readonly string[]> = {
  pdf: ["application/pdf", "application/octet-stream"],
  json: ["application/json"],
  feed: ["application/rss+xml", "application/atom+xml", "application/xml", "text/xml", "text/html"],
};

const JSON_QUERY_KEYS = ["output", "format", "fmt", "alt"];

export function outsideKind(raw: string, image = false): OutsideKind {
  if (image) return "image";
  let url: URL | null = null;
  try { url = new URL(raw); } catch { url = null; }
  const path = (url?.pathname ?? raw.split(/[?#]/)[0]).toLowerCase();
  if (path.endsWith(".pdf") || path.includes("/pdf/")) return "pdf";
  const whole = raw.toLowerCase();
  if (path.endsWith(".json") || whole.includes("/api/") || whole.includes("api.")) return "json";
  if (url && JSON_QUERY_KEYS.some((k) => url!.searchParams.get(k)?.toLowerCase() === "json")) return "json";
  return "feed";
}

export function acceptsContentType(kind: OutsideKind, contentType: string | null): boolean {
  const type = (contentType ?? "").split(";")[0].trim().toLowerCase();
  if (kind === "image") return type.startsWith("image/");
  return ACCEPTED_TYPES[kind].includes(type);
}

export const RELAY_PATH = "/api/v1/fetch";

export function relayUrl(target: string, origin = serviceOrigin()): string {
  return `${origin}${RELAY_PATH}?url=${encodeURIComponent(target)}`;
}

export const ORU_WEB_FETCH_MAX = 2048;

// The assistant's web fetch: absolute https URLs only, no credentials, no
// fragment.
export function checkOruWebFetchUrl(raw: string): string {
  if (raw.length > ORU_WEB_FETCH_MAX) throw new Error(`oruWebFetch: URL exceeds ${ORU_WEB_FETCH_MAX} characters`);
  let url: URL;
  try { url = new URL(raw); } catch { throw new Error("oruWebFetch: URL must be absolute"); }
  if (url.protocol !== "https:") throw new Error("oruWebFetch: only HTTPS URLs are allowed");
  if (url.username || url.password) throw new Error("oruWebFetch: URL credentials are not allowed");
  url.hash = "";
  return url.toString();
}

export interface OutsideFetchDeps {
  desktop: boolean;
  platformFetch: typeof fetch;
  pageFetch: typeof fetch;
}

// Answers the response when its media type fits the kind of URL.
export async function fetchOutside(url: string, deps: OutsideFetchDeps, options: { image?: boolean; signal?: AbortSignal } = {}): Promise<Response> {
  const kind = outsideKind(url, options.image);
  const res = deps.desktop
    ? await deps.platformFetch(url, { signal: options.signal })
    : await deps.pageFetch(relayUrl(url), { credentials: "include", signal: options.signal });
  if (!res.ok) throw new Error(`Could not load ${url} (${res.status})`);
  if (!acceptsContentType(kind, res.headers.get("content-type"))) {
    throw new Error(`Unexpected content type ${res.headers.get("content-type") ?? "(none)"} for ${url}`);
  }
  return res;
}
