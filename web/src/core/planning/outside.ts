// Identifiers of events that come from outside calendars.

// 32-bit FNV-1a over the UTF-16 code units of a text, as eight lower-case
// hexadecimal digits.
export function fnv1a32(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

export function outsideEventId(kind: "google" | "caldav" | "icloud" | "device", sourceId: string, remoteId: string): string {
  return kind === "google" ? `google_${remoteId}` : `caldav_${fnv1a32(sourceId)}_${remoteId}`;
}
