// The Desk's user settings and the tag panel they order. A stored value of
// the wrong type reads as its default.
import { isSystemTag } from "../../core/workspace/tags";
import type { Rec } from "../../core/model/records";
import type { EntryTotals } from "./listing";

export interface SectionVisibility {
  folders: boolean;
  tags: boolean;
  time: boolean;
  type: boolean;
}
export type TagSortOrder = "file-count" | "recent-activity" | "name";

export const TAG_SORT_ORDERS: readonly { id: TagSortOrder; label: string }[] = [
  { id: "file-count", label: "Most used" },
  { id: "recent-activity", label: "Recently active" },
  { id: "name", label: "Name A–Z" },
];
export const TAG_LIMITS = [5, 10, 15, 20, 30, 50] as const;

export interface DeskSettings {
  sectionVisibility: SectionVisibility;
  hideEmptyTypes: boolean;
  hiddenTagIds: string[];
  tagSortOrder: TagSortOrder;
  // null: all tags.
  tagDisplayLimit: number | null;
  // Where "This week" begins (the calendar's setting): 0 Sunday, 1 Monday.
  weekStartsOn: number;
}

const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);

export function readDeskSettings(stored: Rec): DeskSettings {
  const vis = stored.deskSectionVisibility;
  const v = vis && typeof vis === "object" && !Array.isArray(vis) ? (vis as Rec) : {};
  const hidden = stored.deskHiddenTagIds;
  const order = stored.deskTagSortOrder;
  const limit = stored.deskTagDisplayLimit;
  const week = stored.weekStartsOn;
  return {
    sectionVisibility: { folders: bool(v.folders, true), tags: bool(v.tags, true), time: bool(v.time, true), type: bool(v.type, true) },
    hideEmptyTypes: bool(stored.deskHideEmptyTypes, true),
    hiddenTagIds: Array.isArray(hidden) && hidden.every((x) => typeof x === "string") ? (hidden as string[]) : [],
    tagSortOrder: TAG_SORT_ORDERS.some((o) => o.id === order) ? (order as TagSortOrder) : "file-count",
    tagDisplayLimit: (TAG_LIMITS as readonly unknown[]).includes(limit) ? (limit as number) : null,
    weekStartsOn: week === 0 || week === 1 ? week : 0,
  };
}

export interface PanelTag {
  tag: Rec;
  id: string;
  name: string;
  color: string | null;
  files: number;
  lastActive: number;
}

// The tags the panel shows: no system tags and none the user hid, in the
// chosen order, cut to the display limit.
// `counts` are a tag's Files and their latest change (`EntryTotals`).
export function panelTags(tags: readonly Rec[], counts: EntryTotals["tags"], settings: DeskSettings): PanelTag[] {
  const hidden = new Set(settings.hiddenTagIds);
  const shown = tags
    .filter((t) => !isSystemTag(t) && !hidden.has(String(t.id)) && !t.deleted && !t.deletedAt)
    .map((t) => {
      const c = counts.get(String(t.id));
      return { tag: t, id: String(t.id), name: String(t.name ?? ""), color: typeof t.color === "string" ? t.color : null,
        files: c?.files ?? 0, lastActive: c?.last ?? 0 };
    });
  const byName = (a: PanelTag, b: PanelTag) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" }) || (a.id < b.id ? -1 : 1);
  const order: Record<TagSortOrder, (a: PanelTag, b: PanelTag) => number> = {
    "file-count": (a, b) => b.files - a.files || byName(a, b),
    "recent-activity": (a, b) => b.lastActive - a.lastActive || byName(a, b),
    name: byName,
  };
  shown.sort(order[settings.tagSortOrder]);
  return settings.tagDisplayLimit === null ? shown : shown.slice(0, settings.tagDisplayLimit);
}

// A tag's chip: a soft background of its colour and a text colour mixed
// half with the foreground.
export const NO_TAG_COLOR = "#868e96";
export function tagChipStyle(color: string | null): Record<string, string> {
  const c = color && /^#[0-9a-fA-F]{6}$/.test(color) ? color : NO_TAG_COLOR;
  return {
    background: `color-mix(in srgb, ${c} 12%, transparent)`,
    color: `color-mix(in srgb, ${c} 50%, var(--fg-fg-primary, #1d2a22))`,
  };
}
