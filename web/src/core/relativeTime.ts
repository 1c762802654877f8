// How long ago something happened, as the Desk and the Trash say it: "Just
// now", "{n}m ago", "{n}h ago", "{n}d ago" under a week, else the date.
export function relativeTime(iso: unknown, now: Date, options: { dateAfterAWeek?: boolean } = {}): string {
  const parsed = typeof iso === "string" ? Date.parse(iso) : NaN;
  const t = Number.isFinite(parsed) ? parsed : 0;
  const age = Math.max(0, now.getTime() - t);
  if (age < 60_000) return "Just now";
  if (age < 3_600_000) return `${Math.floor(age / 60_000)}m ago`;
  if (age < 86_400_000) return `${Math.floor(age / 3_600_000)}h ago`;
  if (age < 7 * 86_400_000 || options.dateAfterAWeek === false) return `${Math.floor(age / 86_400_000)}d ago`;
  return new Date(t).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}
