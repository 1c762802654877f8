// The key of a message across devices and sessions: its Message-ID hashed
// (cyrb53, seed 0, over UTF-16 code units, in base 36), or the UID under its
// UID validity when it has none. A UID alone names another message once the
// server renumbers the mailbox.
export function cyrb53(text: string, seed = 0): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

export function messageKey(messageId: string | null | undefined, uidValidity: number | null | undefined, uid: number): string {
  const id = (messageId ?? "").trim();
  if (id) return "m" + cyrb53(id).toString(36);
  return `u${uidValidity ?? 0}.${uid}`;
}
