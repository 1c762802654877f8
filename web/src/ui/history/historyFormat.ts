// How the version history panel names its rows.
import type { SnapshotRecord } from "../../core/model/records";
import { matchLines } from "../../core/notes/merge";

export const TRIGGER_LABELS: Record<string, string> = {
  auto: "Auto-saved", manual: "Saved version", oru: "Before Oru edit", sync: "Synced from device", restore: "Restored version",
};

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

export function dayLabel(at: Date, now: Date): string {
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (dayKey(at) === dayKey(now)) return "Today";
  if (dayKey(at) === dayKey(yesterday)) return "Yesterday";
  return at.toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
}

export function groupByDay(snapshots: readonly SnapshotRecord[], now = new Date()): { label: string; rows: SnapshotRecord[] }[] {
  const groups: { label: string; rows: SnapshotRecord[] }[] = [];
  for (const s of snapshots) {
    const label = dayLabel(new Date(s.createdAt), now);
    const last = groups[groups.length - 1];
    if (last?.label === label) last.rows.push(s);
    else groups.push({ label, rows: [s] });
  }
  return groups;
}

export type DiffLine = { kind: "same" | "added" | "removed"; text: string };

// A unified line diff from the older text to the newer one.
export function lineDiff(older: string, newer: string): DiffLine[] {
  const a = older.split("\n");
  const b = newer.split("\n");
  const pairs = matchLines(a, b);
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  for (const [pi, pj] of [...pairs, [a.length, b.length] as [number, number]]) {
    while (i < pi) out.push({ kind: "removed", text: a[i++] });
    while (j < pj) out.push({ kind: "added", text: b[j++] });
    if (pi < a.length) out.push({ kind: "same", text: a[pi] });
    i = pi + 1;
    j = pj + 1;
  }
  return out;
}
