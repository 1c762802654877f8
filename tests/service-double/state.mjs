// In-memory state of the service double: accounts, devices, sessions,
// single-use sign-in secrets, admission tickets and the outbox. Tokens are
// kept only as SHA-256 digests, so nothing the double holds or prints can be
// replayed.
import { createHash, createHmac, randomBytes, randomInt, timingSafeEqual } from "node:crypto";

export const digest = (text) => createHash("sha256").update(text).digest("base64url");
export const randomToken = (prefix, bytes = 32) => prefix + randomBytes(bytes).toString("base64url");
const hexId = (prefix) => prefix + randomBytes(12).toString("hex");

// Codes a person types: no 0/O, 1/I/L.
const CODE_ALPHABET = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
export function typedCode(length = 8) {
  let s = "";
  for (let i = 0; i < length; i++) s += CODE_ALPHABET[randomInt(CODE_ALPHABET.length)];
  return s;
}

export class DoubleState {
  constructor(options = {}) {
    this.config = {
      accessTtlSeconds: 900,
      refreshTtlSeconds: 30 * 24 * 3600,
      linkTtlSeconds: 900,
      handoffTtlSeconds: 300,
      ticketTtlSeconds: 600,
      challengeTtlSeconds: 300,
      deviceLimit: 5,
      botCheck: false,
      // Synchronisation: 0 accepts every pushed fact; grants live this long;
      // the batch routes answer 404 when switched off.
      maxAcceptPerPush: 0,
      grantTtlSeconds: 300,
      batching: true,
      downloadBatching: true,
      // Scheduling links: requests per link and minute; the built engines
      // the schedule routes run (null: FG_ENGINES_DIST or build/engines-dist).
      scheduleReadsPerMinute: 120,
      scheduleClaimsPerMinute: 20,
      enginesDist: null,
      ...options,
    };
    this.initialConfig = { ...this.config };
    this.clockOffsetMs = 0;
    this.idpSecret = randomBytes(32);
    this.reset();
  }

  reset() {
    this.accounts = new Map(); // accountId -> account
    this.devices = new Map(); // deviceId -> device (with its session)
    this.accessTokens = new Map(); // digest -> { deviceId, accountId, expiresAt }
    this.signInSecrets = new Map(); // digest(token or code) -> entry
    this.handoffCodes = new Map(); // digest -> entry
    this.tickets = new Map(); // digest -> ticket
    this.challenges = new Map(); // challenge -> { accountId, expiresAt }
    this.botTokens = new Set();
    this.outbox = [];
    this.google = null; // calendar connections (calendars.mjs)
    this.sync = null; // writers, fact logs, payloads and objects (sync.mjs)
    for (const set of this.messaging?.sockets?.values() ?? []) for (const ws of set) ws.terminate();
    this.messaging = null; // identities, mailboxes, connect links (messaging.mjs)
    this.index = null; // timelines: followers, sealed posts, comments and likes (timelines.mjs)
    this.discoverAdded = new Map(); // feed -> items added by the control route (discovery.mjs)
    this.rooms = null; // call rooms, their tickets and sockets (rooms.mjs)
    for (const s of this.collab?.sockets ?? []) s.ws.terminate();
    this.collab = null; // collaboration groups, documents and sockets (collab.mjs)
    this.decisions = new Map(); // digest of (account, key, state, questions) -> answers (decide.mjs)
  }

  now() { return Date.now() + this.clockOffsetMs; }

  // --- accounts ---------------------------------------------------------
  accountBy(kind, identifier) {
    for (const a of this.accounts.values()) {
      if (a.credentials.some((c) => c.kind === kind && c.identifier === identifier)) return a;
    }
    return null;
  }

  ensureAccount(kind, identifier, email) {
    let a = this.accountBy(kind, identifier);
    if (!a && email && kind !== "email") a = this.accountBy("email", email);
    if (!a) {
      a = {
        accountId: hexId("acc_"), createdAt: new Date(this.now()).toISOString(), activated: true,
        deviceLimit: this.config.deviceLimit, vault: null, keys: null, generation: hexId("g").slice(0, 17),
        lifecycleRequests: [], credentials: [],
      };
      this.accounts.set(a.accountId, a);
    }
    if (!a.credentials.some((c) => c.kind === kind && c.identifier === identifier)) a.credentials.push({ kind, identifier });
    if (email && !a.credentials.some((c) => c.kind === "email")) a.credentials.push({ kind: "email", identifier: email });
    return a;
  }

  emailOf(account) {
    return account.credentials.find((c) => c.kind === "email")?.identifier;
  }

  // --- devices and sessions --------------------------------------------
  activeDevices(accountId) {
    return [...this.devices.values()].filter((d) => d.accountId === accountId);
  }

  deviceFor(accountId, fingerprint) {
    return this.activeDevices(accountId).find((d) => d.fingerprint === fingerprint) ?? null;
  }

  removeDevice(deviceId) {
    const d = this.devices.get(deviceId);
    if (!d) return false;
    this.devices.delete(deviceId);
    // Its access tokens stay known, so what the removed device sends next is
    // answered device_revoked (and the device can tell its user), not
    // invalid_token.
    return true;
  }

  addDevice(accountId, descriptor) {
    const at = new Date(this.now()).toISOString();
    const d = {
      deviceId: hexId("dev_"), accountId, fingerprint: descriptor.fingerprint, deviceName: descriptor.deviceName,
      platform: descriptor.platform, clientMode: descriptor.clientMode, createdAt: at, lastSeenAt: at,
      refresh: null, superseded: new Set(),
    };
    this.devices.set(d.deviceId, d);
    return d;
  }

  // Mints a fresh access token and rotates the refresh token; the previous
  // refresh token is remembered as superseded, not as unknown.
  rotate(device) {
    const now = this.now();
    if (device.refresh) device.superseded.add(device.refresh.digest);
    const refreshToken = randomToken("fgrt_");
    const accessToken = randomToken("fgat_");
    device.refresh = { digest: digest(refreshToken), expiresAt: now + this.config.refreshTtlSeconds * 1000 };
    const expiresAt = now + this.config.accessTtlSeconds * 1000;
    this.accessTokens.set(digest(accessToken), { deviceId: device.deviceId, accountId: device.accountId, expiresAt });
    device.lastSeenAt = new Date(now).toISOString();
    return { accessToken, refreshToken, expiresAt, refreshExpiresAt: device.refresh.expiresAt };
  }

  // --- single-use secrets ----------------------------------------------
  putSecret(map, secret, entry) {
    map.set(digest(secret), { ...entry, used: false });
  }

  // Answers the entry once; a used or expired secret answers why it failed.
  takeSecret(map, secret) {
    const key = digest(String(secret));
    const e = map.get(key);
    if (!e) return { error: "unknown" };
    if (e.used) return { error: "used" };
    if (e.expiresAt <= this.now()) return { error: "expired" };
    e.used = true;
    return { entry: e };
  }

  // --- third-party identity tokens -------------------------------------
  // The double's identity providers sign an id token with a per-run HMAC
  // key; a token from anywhere else never verifies.
  mintIdToken(provider, claims, expiresIn = 600) {
    const header = Buffer.from(JSON.stringify({ alg: "HS256", typ: "JWT" })).toString("base64url");
    const payload = Buffer.from(JSON.stringify({
      iss: `https://idp.double.test/${provider}`, aud: "ferngrove-double", ...claims,
      exp: Math.floor(this.now() / 1000) + expiresIn,
    })).toString("base64url");
    const sig = createHmac("sha256", this.idpSecret).update(`${header}.${payload}`).digest("base64url");
    return `${header}.${payload}.${sig}`;
  }

  verifyIdToken(provider, token) {
    const parts = typeof token === "string" ? token.split(".") : [];
    if (parts.length !== 3) return null;
    // Compared as text, not as decoded bytes: base64url decoding ignores the
    // spare low bits of the last character, so a token whose last character
    // was changed would otherwise still verify.
    const want = Buffer.from(createHmac("sha256", this.idpSecret).update(`${parts[0]}.${parts[1]}`).digest("base64url"));
    const got = Buffer.from(parts[2]);
    if (got.length !== want.length || !timingSafeEqual(got, want)) return null;
    let claims;
    try { claims = JSON.parse(Buffer.from(parts[1], "base64url").toString("utf8")); } catch { return null; }
    if (claims.iss !== `https://idp.double.test/${provider}` || claims.aud !== "ferngrove-double") return null;
    if (typeof claims.sub !== "string" || claims.exp * 1000 <= this.now()) return null;
    return claims;
  }
}
