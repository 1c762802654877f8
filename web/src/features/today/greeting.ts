// The greeting at the top of Today, by the hour of the local time.
export function greetingFor(now: Date, person: { firstName?: string | null; displayName?: string | null } = {}): string {
  const h = now.getHours();
  const part = h < 12 ? "Good morning" : h < 17 ? "Good afternoon" : "Good evening";
  const name = person.firstName?.trim() || person.displayName?.trim();
  return name ? `${part}, ${name}!` : `${part}!`;
}
