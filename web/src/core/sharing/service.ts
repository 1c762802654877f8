// The service's sharing-scope routes ("/api/v2/scopes…") as the sharing
// runtime uses them; the bodies are the ones tests/service-double/CONTRACT.md
// fixes.
import { serviceCaller, sessionRequester, type Requester } from "../messaging/service";
import type { ScopeKind } from "./controls";

export interface ScopeMember {
  fingerprint: string | null;
  role: string;
}

export interface ScopeSummary {
  scopeId: string;
  generation: string;
  kind: ScopeKind | null;
  keyId: number;
  members: ScopeMember[];
  // The caller's own role.
  role: string;
}

const enc = encodeURIComponent;

export function scopeService(request: Requester = sessionRequester) {
  const call = serviceCaller("/api/v2/scopes", request);
  const at = (scopeId: string, what: string) => `/${enc(scopeId)}/${what}`;
  return {
    create: (kind: ScopeKind) => call<ScopeSummary>("POST", "", { kind }),
    members: (scopeId: string) => call<ScopeSummary>("GET", at(scopeId, "members")),
    add: (scopeId: string, fingerprint: string, role: string) => call<ScopeMember>("POST", at(scopeId, "members"), { fingerprint, role }),
    setRole: (scopeId: string, fingerprint: string, role: string) => call<ScopeMember>("POST", at(scopeId, "role"), { fingerprint, role }),
    remove: (scopeId: string, fingerprint: string) => call<{ removed: boolean }>("POST", at(scopeId, "remove"), { fingerprint }),
    moveKey: (scopeId: string, keyId: number) => call<{ keyId: number }>("POST", at(scopeId, "key"), { keyId }),
    unshare: (scopeId: string) => call<{ unshared: boolean }>("POST", at(scopeId, "unshare"), {}),
    leave: (scopeId: string) => call<{ left: boolean }>("POST", at(scopeId, "leave"), {}),
  };
}
export type ScopeService = ReturnType<typeof scopeService>;
