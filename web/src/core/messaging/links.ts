// Connect links as people pass them around: the address a link is shared
// as, the QR payloads a scan may read, and the sentence a failure to
// connect shows.
import { MessagingServiceError } from "./service";

export const LINK_LIFETIMES = [
  { label: "1 hour", seconds: 3_600 },
  { label: "24 hours", seconds: 86_400 },
  { label: "3 days", seconds: 259_200 },
  { label: "7 days", seconds: 604_800 },
  { label: "30 days", seconds: 2_592_000 },
] as const;
export const DEFAULT_LIFETIME_SECONDS = 259_200;
export const DEFAULT_LINK_USES = 5;
export const MIN_LINK_USES = 1;
export const MAX_LINK_USES = 100;

export interface LinkSettings {
  uses: number;
  lifetimeSeconds: number;
  includeName: boolean;
}

// The link's secret rides in the fragment, which a browser never sends.
export function connectAddress(origin: string, linkId: string, fragment: string): string {
  return `${origin.replace(/\/+$/, "")}/connect/open?link=${encodeURIComponent(linkId)}#${fragment}`;
}

const FINGERPRINT = /^[0-9a-f]{32}$/;
const FRAGMENT = /^[A-Za-z0-9_-]{43}$/;

export const normalFingerprint = (raw: string): string | null => {
  const fp = raw.replace(/\s+/g, "").toLowerCase();
  return FINGERPRINT.test(fp) ? fp : null;
};

export type ScanResult =
  | { kind: "link"; linkId: string; fragment: string; label: string | null }
  | { kind: "fingerprint"; fingerprint: string; label: string | null }
  | { kind: "error"; text: string };

export const NOT_A_CODE = "Not a valid ferngrove QR code";
export const OWN_CODE = "That's your own QR code!";
export const NOT_VERIFIED = "This link could not be verified";

// The address form of a link: "/connect/open" with the query keys link, fp
// and label and the secret in the fragment. Any origin is read, since a
// person may have been sent a link of another deployment of the app.
function fromAddress(text: string): ScanResult | null {
  let url: URL;
  try { url = new URL(text); } catch { return null; }
  if (!/^https?:$/.test(url.protocol) || url.pathname !== "/connect/open") return null;
  const label = url.searchParams.get("label");
  const link = url.searchParams.get("link");
  const fragment = url.hash.replace(/^#/, "");
  if (link) return FRAGMENT.test(fragment) ? { kind: "link", linkId: link, fragment, label } : { kind: "error", text: NOT_VERIFIED };
  const fp = url.searchParams.get("fp");
  const fingerprint = fp ? normalFingerprint(fp) : null;
  return fingerprint ? { kind: "fingerprint", fingerprint, label } : null;
}

// What a scanned (or pasted) text means. "fg-link:" names a link without
// its secret, which cannot be opened, so it reads as unverifiable.
export function readScan(text: string, ownFingerprint: string | null): ScanResult {
  const t = text.trim();
  let r: ScanResult | null;
  if (t.startsWith("fg-link:")) r = t.length > "fg-link:".length ? { kind: "error", text: NOT_VERIFIED } : null;
  else if (t.startsWith("fg:")) {
    const rest = t.slice(3);
    const cut = rest.indexOf(":");
    const fingerprint = normalFingerprint(cut < 0 ? rest : rest.slice(0, cut));
    r = fingerprint ? { kind: "fingerprint", fingerprint, label: cut < 0 ? null : rest.slice(cut + 1) || null } : null;
  } else r = fromAddress(t);
  if (!r) return { kind: "error", text: NOT_A_CODE };
  if (r.kind === "fingerprint" && ownFingerprint && r.fingerprint === normalFingerprint(ownFingerprint)) return { kind: "error", text: OWN_CODE };
  return r;
}

// The sentence for a failure to open a link or send its request: the
// service's code first; its sentence only when the code is unknown.
export function connectErrorText(e: unknown): string {
  const code = e instanceof MessagingServiceError ? e.code : "";
  const message = e instanceof Error ? e.message : String(e);
  switch (code) {
    case "connect_link_expired": return "This link has expired";
    case "connect_link_used_up": return "This link has been used too many times";
    case "connect_own_link": return "That's your own connect link!";
    case "connect_link_not_found":
    case "connect_link_revoked":
    case "connect_intro_mismatch":
      return NOT_VERIFIED;
  }
  if (message.includes("expired")) return "This link has expired";
  if (message.includes("usage limit")) return "This link has been used too many times";
  if (/own connect link/.test(message)) return "That's your own connect link!";
  if (/refused|could not be verified|mismatch|invalid connect/i.test(message)) return NOT_VERIFIED;
  return message || "Something went wrong. Try again.";
}
