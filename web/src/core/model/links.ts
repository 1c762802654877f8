// Addresses that came from outside (an imported calendar, a feed, another
// device) become links only when they are web addresses: a "javascript:"
// or "data:" address would run or show something in the app's own page.

// The address as the browser would follow it, or null when it is no
// http(s) address.
export function webLink(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url);
    return u.protocol === "https:" || u.protocol === "http:" ? u.href : null;
  } catch {
    return null;
  }
}
