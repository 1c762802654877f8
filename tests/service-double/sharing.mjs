// Sharing scopes: the groups behind a shared task list or calendar. A
// member account makes one and is its maintainer; it adds people by their
// messaging fingerprint with a role, changes roles, removes them, moves the
// scope's key id on and ends the scope once nobody else is in it. The
// records travel through the scope's sync routes (sync.mjs), sealed under
// keys the double never sees: they reach members in sealed messages.
import { randomBytes } from "node:crypto";
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";
import { messagingOf } from "./messaging.mjs";
import { newScope, scopesOf } from "./sync.mjs";

const FP = /^[0-9a-f]{32}$/;
export const SCOPE_KINDS = ["taskList", "calendar"];
export const MEMBER_ROLES = ["editor", "viewer"];
const MAINTAINER = "maintainer";

const only = (b, keys) => Object.keys(b).every((k) => keys.includes(k));
const fingerprintRule = (b) => (FP.test(b.fingerprint ?? "") ? null : "fingerprint must be 32 lowercase hex digits");

function fingerprintOfAccount(c, accountId) {
  return messagingOf(c.state).byAccount.get(accountId) ?? null;
}

function accountOfFingerprint(c, fingerprint) {
  const found = messagingOf(c.state).identities.get(fingerprint);
  if (!found) throw new Refusal(404, "messaging_identity_not_found", { error: "No one has this fingerprint." });
  return found.accountId;
}

// The scope and the caller's role in it; outsiders are refused as on the
// scope's sync routes.
function memberOf(c) {
  const { account } = authenticate(c);
  const scope = scopesOf(c.state).get(c.params.scope);
  if (!scope || !scope.members.has(account.accountId)) throw new Refusal(403, "v2_scope_forbidden", { error: "This account is not a member of the scope." });
  return { account, scope, role: scope.roles?.get(account.accountId) ?? "editor" };
}

function maintainerOf(c) {
  const who = memberOf(c);
  if (who.role !== MAINTAINER) throw new Refusal(403, "v2_scope_maintainer_only", { error: "Only the scope's maintainer changes its people." });
  return who;
}

const summary = (c, scope) => ({
  scopeId: scope.accountId, generation: scope.generation, kind: scope.kind ?? null, keyId: scope.keyId,
  members: [...scope.members].map((id) => ({ fingerprint: fingerprintOfAccount(c, id), role: scope.roles?.get(id) ?? "editor" })),
});

export const sharingRoutes = [
  {
    method: "POST", path: "/api/v2/scopes",
    validate: (b) => (SCOPE_KINDS.includes(b.kind) && only(b, ["kind"]) ? null : `a scope is made with {kind}: one of ${SCOPE_KINDS.join(", ")}`),
    handle(c) {
      const { account } = authenticate(c);
      if (!fingerprintOfAccount(c, account.accountId)) throw new Refusal(409, "messaging_identity_missing", { error: "Register this account's messaging keys first." });
      const scopeId = "gs_" + randomBytes(8).toString("hex");
      const scope = { ...newScope(scopeId, 1), kind: c.body.kind, roles: new Map([[account.accountId, MAINTAINER]]) };
      scope.members.add(account.accountId);
      scopesOf(c.state).set(scopeId, scope);
      return { status: 201, body: { ...summary(c, scope), role: MAINTAINER } };
    },
  },
  {
    method: "GET", path: "/api/v2/scopes/:scope/members",
    handle(c) {
      const { scope, role } = memberOf(c);
      return { body: { ...summary(c, scope), role } };
    },
  },
  {
    method: "POST", path: "/api/v2/scopes/:scope/members",
    validate: (b) => fingerprintRule(b) ?? (MEMBER_ROLES.includes(b.role) && only(b, ["fingerprint", "role"]) ? null : `role must be one of ${MEMBER_ROLES.join(", ")}`),
    handle(c) {
      const { scope } = maintainerOf(c);
      const accountId = accountOfFingerprint(c, c.body.fingerprint);
      // Adding someone already in keeps their role: roles change by the role route.
      if (!scope.members.has(accountId)) {
        scope.members.add(accountId);
        scope.roles.set(accountId, c.body.role);
      }
      return { body: { fingerprint: c.body.fingerprint, role: scope.roles.get(accountId) } };
    },
  },
  {
    method: "POST", path: "/api/v2/scopes/:scope/role",
    validate: (b) => fingerprintRule(b) ?? (MEMBER_ROLES.includes(b.role) && only(b, ["fingerprint", "role"]) ? null : `role must be one of ${MEMBER_ROLES.join(", ")}`),
    handle(c) {
      const { scope, account } = maintainerOf(c);
      const accountId = accountOfFingerprint(c, c.body.fingerprint);
      if (!scope.members.has(accountId)) throw new Refusal(404, "v2_scope_member_not_found", { error: "This person is not in the scope." });
      if (accountId === account.accountId) throw new Refusal(409, "v2_scope_maintainer_stays", { error: "The maintainer keeps its role." });
      scope.roles.set(accountId, c.body.role);
      return { body: { fingerprint: c.body.fingerprint, role: c.body.role } };
    },
  },
  {
    method: "POST", path: "/api/v2/scopes/:scope/remove",
    validate: (b) => fingerprintRule(b) ?? (only(b, ["fingerprint"]) ? null : "remove takes {fingerprint}"),
    handle(c) {
      const { scope, account } = maintainerOf(c);
      const accountId = accountOfFingerprint(c, c.body.fingerprint);
      if (accountId === account.accountId) throw new Refusal(409, "v2_scope_maintainer_stays", { error: "The maintainer cannot be removed." });
      scope.members.delete(accountId);
      scope.roles.delete(accountId);
      return { body: { fingerprint: c.body.fingerprint, removed: true } };
    },
  },
  {
    method: "POST", path: "/api/v2/scopes/:scope/key",
    validate: (b) => (Number.isSafeInteger(b.keyId) && b.keyId >= 1 && only(b, ["keyId"]) ? null : "key takes {keyId}: a whole number from 1"),
    handle(c) {
      const { scope } = maintainerOf(c);
      if (c.body.keyId !== scope.keyId + 1) throw new Refusal(409, "v2_scope_key_stale", { error: "The key id moves on by one.", keyId: scope.keyId });
      scope.keyId = c.body.keyId;
      return { body: { scopeId: scope.accountId, keyId: scope.keyId } };
    },
  },
  {
    method: "POST", path: "/api/v2/scopes/:scope/unshare",
    validate: (b) => (only(b, []) ? null : "unshare takes {}"),
    handle(c) {
      const { scope, account } = maintainerOf(c);
      if ([...scope.members].some((id) => id !== account.accountId)) {
        throw new Refusal(409, "v2_scope_unshare_group_remains", { error: "Other people are still in the scope." });
      }
      scope.members.clear();
      scope.roles.clear();
      return { body: { scopeId: scope.accountId, unshared: true } };
    },
  },
  {
    method: "POST", path: "/api/v2/scopes/:scope/leave",
    validate: (b) => (only(b, []) ? null : "leave takes {}"),
    handle(c) {
      const { scope, account, role } = memberOf(c);
      if (role === MAINTAINER) throw new Refusal(409, "v2_scope_maintainer_stays", { error: "The maintainer stops sharing instead of leaving." });
      scope.members.delete(account.accountId);
      scope.roles.delete(account.accountId);
      return { body: { scopeId: scope.accountId, left: true } };
    },
  },
];
