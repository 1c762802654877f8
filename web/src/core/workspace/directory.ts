// The service's side of Discover: the digest of a date and slot, the
// directory of subscriptions by kind (top, categories, search) and the
// papers catalogue. Discover and Listen's podcasts both read it.
import { apiFetch } from "../api/client";
import type { DigestSlot } from "./discovery";

export interface DirectoryEntry {
  kind: string;
  title: string;
  author: string | null;
  description: string | null;
  category: string | null;
  feedUrl: string;
  imageUrl: string | null;
}
export interface Category { id: string; name: string }
export interface Paper { id: string; topic: string; title: string; authors: string[]; summary: string; url: string; pdfUrl: string }

export const PAPERS_NAME = "arXiv Papers";
export const PAPERS_BLURB = "Academic preprints — browse by topic, search, and save to your desk.";
export const notAnswering = (name: string) => `${name} isn't answering right now. Try again in a little while.`;

async function get<T>(path: string): Promise<T> {
  const res = await apiFetch(path, { auth: "session" });
  return (await res.json()) as T;
}
const q = (params: Record<string, string>) => new URLSearchParams(params).toString();

export const catalog = {
  digest: (date: string, slot: DigestSlot) => get<{ stories: unknown[] }>(`/api/v1/discover/digest?${q({ date, slot })}`),
  top: (kind: string) => get<{ results: DirectoryEntry[] }>(`/api/v1/discover/directory/top?${q({ kind })}`).then((r) => r.results),
  categories: (kind: string) => get<{ categories: Category[] }>(`/api/v1/discover/directory/categories?${q({ kind })}`).then((r) => r.categories),
  category: (kind: string, id: string) =>
    get<{ results: DirectoryEntry[] }>(`/api/v1/discover/directory/categories/${encodeURIComponent(id)}?${q({ kind })}`).then((r) => r.results),
  search: (kind: string, text: string) => get<{ results: DirectoryEntry[] }>(`/api/v1/discover/directory/search?${q({ kind, q: text })}`).then((r) => r.results),
  paperTopics: () => get<{ topics: Category[] }>("/api/v1/discover/papers/topics").then((r) => r.topics),
  papers: (params: { topic?: string; q?: string }) =>
    get<{ papers: Paper[] }>(`/api/v1/discover/papers?${q(Object.fromEntries(Object.entries(params).filter(([, v]) => v)) as Record<string, string>)}`).then((r) => r.papers),
};
export type Catalog = typeof catalog;
