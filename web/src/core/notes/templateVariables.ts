// Template variables "{{name}}"; unknown names stay as written.

const pad = (n: number) => String(n).padStart(2, "0");
const LONG: Intl.DateTimeFormatOptions = { weekday: "long", month: "long", day: "numeric", year: "numeric" };

export function weekNumber(now: Date): number {
  const jan1 = new Date(now.getFullYear(), 0, 1);
  const days = (now.getTime() - jan1.getTime()) / 86_400_000;
  return Math.ceil((days + jan1.getDay() + 1) / 7);
}

export function templateVariables(now: Date, locale = "en-US"): Record<string, string> {
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return {
    date: now.toLocaleDateString(locale, LONG),
    date_short: now.toLocaleDateString(locale),
    date_iso: now.toISOString().slice(0, 10),
    time: `${pad(now.getHours())}:${pad(now.getMinutes())}`,
    day_of_week: now.toLocaleDateString(locale, { weekday: "long" }),
    month: now.toLocaleDateString(locale, { month: "long" }),
    year: String(now.getFullYear()),
    week_number: String(weekNumber(now)),
    tomorrow: tomorrow.toLocaleDateString(locale, LONG),
    title: now.toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric" }),
  };
}

export function fillTemplate(text: string, variables: Readonly<Record<string, string>>): string {
  return text.replace(/\{\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(variables, name) ? variables[name] : whole);
}
