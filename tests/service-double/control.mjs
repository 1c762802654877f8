// Control routes of the service double, served only when it is started with
// --control: what a test reads (the outbox, the request log, violations) and
// what it changes (faults, clock, configuration, accounts, devices).
import { randomBytes } from "node:crypto";
import { Refusal } from "./http.mjs";
import { randomToken } from "./state.mjs";
import { factsOf, objectsOf, openMigration, publishMigration, putScope, renewMigration, retireWriter } from "./sync.mjs";

const SYNC_CONFIG = new Set(["maxAcceptPerPush", "grantTtlSeconds", "batching", "downloadBatching"]);

const FAULT_KEYS = new Set(["method", "path", "times", "status", "code", "error", "retryAfter", "delayMs", "drop", "body", "extend", "omit"]);

function accountSummary(st, a) {
  return {
    accountId: a.accountId, activated: a.activated, deviceLimit: a.deviceLimit, vault: !!a.vault, keys: !!a.keys,
    generation: a.generation,
    credentials: a.credentials.map(({ kind, identifier }) => ({ kind, identifier })),
    devices: st.activeDevices(a.accountId).map(({ deviceId, deviceName, platform, clientMode, fingerprint }) => ({ deviceId, deviceName, platform, clientMode, fingerprint })),
  };
}

function accountByEmail(st, email) {
  const a = st.accountBy("email", String(email ?? "").toLowerCase());
  if (!a) throw new Refusal(404, "no_such_account", { error: `no account for ${email}` });
  return a;
}

export const controlRoutes = [
  {
    method: "GET", path: "/__double/outbox",
    handle(c) {
      const to = c.query.get("to");
      return { body: { messages: c.state.outbox.filter((m) => !to || m.to === to.toLowerCase() || m.to === to) } };
    },
  },
  { method: "DELETE", path: "/__double/outbox", handle(c) { c.state.outbox.length = 0; return { body: {} }; } },
  {
    method: "GET", path: "/__double/requests",
    handle(c, env) {
      const path = c.query.get("path");
      return { body: { requests: env.requests.filter((r) => !path || r.path === path) } };
    },
  },
  { method: "DELETE", path: "/__double/requests", handle(c, env) { env.requests.length = 0; return { body: {} }; } },
  { method: "GET", path: "/__double/violations", handle(c, env) { return { body: { violations: env.violations } }; } },
  {
    method: "POST", path: "/__double/faults",
    handle(c, env) {
      const f = c.body;
      const unknown = Object.keys(f).filter((k) => !FAULT_KEYS.has(k));
      if (unknown.length || typeof f.path !== "string") throw new Refusal(400, "bad_fault", { error: `unknown fault fields ${unknown.join(", ")} or no path` });
      const key = `${(f.method ?? "POST").toUpperCase()} ${f.path}`;
      const list = env.faults.get(key) ?? [];
      list.push({ ...f, times: f.times ?? 1 });
      env.faults.set(key, list);
      return { body: { planned: list.length } };
    },
  },
  { method: "DELETE", path: "/__double/faults", handle(c, env) { env.faults.clear(); return { body: {} }; } },
  {
    method: "POST", path: "/__double/clock",
    handle(c) {
      c.state.clockOffsetMs = Number(c.body.offsetMs ?? 0);
      return { body: { now: new Date(c.state.now()).toISOString() } };
    },
  },
  {
    method: "POST", path: "/__double/config",
    handle(c) {
      for (const [k, v] of Object.entries(c.body)) {
        if (!(k in c.state.config)) throw new Refusal(400, "bad_config", { error: `unknown setting ${k}` });
        c.state.config[k] = v;
      }
      return { body: c.state.config };
    },
  },
  {
    method: "POST", path: "/__double/accounts",
    handle(c) {
      const st = c.state;
      const email = String(c.body.email ?? "").toLowerCase();
      const a = st.ensureAccount("email", email, email);
      if (c.body.deviceLimit !== undefined) a.deviceLimit = c.body.deviceLimit;
      if (c.body.activated !== undefined) a.activated = c.body.activated;
      // {publicKey (base64 of the 32-byte Ed25519 key), label, material}
      if (c.body.vault !== undefined) a.vault = c.body.vault;
      // A deletion request waiting out its grace period, or none.
      if (c.body.pendingDeletion === true && !a.lifecycleRequests.some((r) => r.state === "pending")) {
        const at = st.now();
        a.lifecycleRequests.push({
          id: randomToken("lcr_", 12), kind: "deletion", state: "pending",
          requestedAt: new Date(at).toISOString(), effectiveAt: new Date(at + 30 * 86_400_000).toISOString(),
        });
      }
      if (c.body.pendingDeletion === false) for (const r of a.lifecycleRequests) if (r.state === "pending") r.state = "cancelled";
      return { body: accountSummary(st, a) };
    },
  },
  { method: "GET", path: "/__double/accounts", handle(c) { return { body: accountSummary(c.state, accountByEmail(c.state, c.query.get("email"))) }; } },
  {
    method: "POST", path: "/__double/devices/remove",
    handle(c) { return { body: { removed: c.state.removeDevice(String(c.body.deviceId)) } }; },
  },
  {
    method: "POST", path: "/__double/idp/token",
    handle(c) {
      const { provider, email, sub, expiresIn } = c.body;
      if (provider !== "google" && provider !== "apple") throw new Refusal(400, "bad_provider", { error: "provider must be google or apple" });
      return { body: { id_token: c.state.mintIdToken(provider, { sub: sub ?? `sub-${email}`, email }, expiresIn) } };
    },
  },
  {
    method: "POST", path: "/__double/bot-check/token",
    handle(c) { const t = randomToken("bot_", 16); c.state.botTokens.add(t); return { body: { token: t } }; },
  },
  {
    method: "POST", path: "/__double/sync/config",
    handle(c) {
      for (const [k, v] of Object.entries(c.body)) {
        if (!SYNC_CONFIG.has(k)) throw new Refusal(400, "bad_config", { error: `unknown sync setting ${k}` });
        c.state.config[k] = v;
      }
      return { body: Object.fromEntries([...SYNC_CONFIG].map((k) => [k, c.state.config[k]])) };
    },
  },
  {
    method: "POST", path: "/__double/sync/scope",
    handle(c) {
      const { scopeId, members, keyId } = c.body;
      if (typeof scopeId !== "string" || !scopeId.startsWith("gs_") || !Array.isArray(members)) throw new Refusal(400, "bad_scope", { error: "scopeId (gs_…) and members (e-mails) are needed" });
      return { body: putScope(c.state, scopeId, members.map((e) => accountByEmail(c.state, e).accountId), keyId ?? 1) };
    },
  },
  { method: "POST", path: "/__double/sync/retire-writer", handle(c) { return { body: { retired: retireWriter(c.state, String(c.body.writerId)) } }; } },
  {
    method: "POST", path: "/__double/sync/generation",
    handle(c) {
      const a = accountByEmail(c.state, c.body.email);
      a.generation = "g" + randomBytes(8).toString("hex");
      return { body: { generation: a.generation } };
    },
  },
  { method: "POST", path: "/__double/sync/migration", handle(c) { return { body: openMigration(c.state, accountByEmail(c.state, c.body.email)) }; } },
  { method: "POST", path: "/__double/sync/migration/renew", handle(c) { return { body: renewMigration(c.state, accountByEmail(c.state, c.body.email)) }; } },
  { method: "POST", path: "/__double/sync/migration/publish", handle(c) { return { body: publishMigration(c.state, accountByEmail(c.state, c.body.email)) }; } },
  {
    method: "GET", path: "/__double/sync/log",
    handle(c) { return { body: { facts: factsOf(c.state, accountByEmail(c.state, c.query.get("email")), String(c.query.get("collection") ?? "")) } }; },
  },
  { method: "GET", path: "/__double/sync/objects", handle(c) { return { body: { objects: objectsOf(c.state, accountByEmail(c.state, c.query.get("email"))) } }; } },
  { method: "GET", path: "/__double/messaging/reports", handle(c) { return { body: { reports: c.state.messaging?.reports ?? [] } }; } },
  {
    method: "POST", path: "/__double/reset",
    handle(c, env) {
      c.state.reset();
      Object.assign(c.state.config, c.state.initialConfig);
      c.state.clockOffsetMs = 0;
      env.faults.clear();
      env.requests.length = 0;
      env.violations.length = 0;
      return { body: {} };
    },
  },
];
