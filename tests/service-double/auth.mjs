// Sign-in, session, admission and account routes of the service double.
// Each route names the body rules a correct client keeps (strict mode
// refuses a break with "double_contract_violation") and its handler.
import { createHash, createPublicKey, verify as verifySignature } from "node:crypto";
import { Refusal } from "./http.mjs";
import { randomToken, typedCode } from "./state.mjs";

const PLATFORMS = new Set(["macos", "windows", "linux", "desktop", "ios", "android", "web"]);
const LINK_PLATFORMS = new Set(["mobile", "desktop", "web"]);
const FINGERPRINT = /^fp_[0-9a-f]{16}$/;
const PHONE = /^\+[1-9][0-9]{6,14}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const iso = (ms) => new Date(ms).toISOString();
const isText = (v) => typeof v === "string" && v !== "";

export function deviceViolation(d) {
  if (!d || typeof d !== "object" || Array.isArray(d)) return "missing device object";
  if (!isText(d.deviceName)) return "device.deviceName must be a non-empty text";
  if (!PLATFORMS.has(d.platform)) return `device.platform must be one of ${[...PLATFORMS].join(", ")}`;
  if (typeof d.fingerprint !== "string" || !FINGERPRINT.test(d.fingerprint)) return "device.fingerprint must be fp_ and 16 hex digits";
  if (d.clientMode !== "web" && d.clientMode !== "native") return "device.clientMode must be web or native";
  return null;
}

// A sign-in request carries the device, except a hand-off (the browser signs
// in for an app, which sends its own device at the exchange); a hand-off is
// sent without credentials.
function signInViolation(body, c) {
  if (body.handoff !== undefined) {
    if (!body.handoff || typeof body.handoff !== "object") return "handoff must be an object";
    if (c.req.headers.cookie) return "a hand-off request must omit credentials";
    return null;
  }
  return deviceViolation(body.device);
}

const needText = (...names) => (body) => {
  for (const n of names) if (!isText(body[n])) return `${n} must be a non-empty text`;
  return null;
};
const all = (...rules) => (body, c) => {
  for (const r of rules) { const v = r(body, c); if (v) return v; }
  return null;
};

function botCheck(c) {
  const st = c.state;
  if (!st.config.botCheck) return;
  const token = c.body["cf-turnstile-response"] ?? c.req.headers["x-turnstile-token"];
  if (!token || !st.botTokens.delete(token)) {
    throw new Refusal(403, "bot_check_failed", { error: "The bot check did not pass. Please try again." });
  }
}

// --- sessions ---------------------------------------------------------------

function setSessionCookies(c, tokens) {
  const now = c.state.now();
  c.cookiesOut.push(
    ["fg_at", tokens.accessToken, { path: "/api", maxAge: (tokens.expiresAt - now) / 1000 }],
    ["fg_rt", tokens.refreshToken, { path: "/api/v1/auth", maxAge: (tokens.refreshExpiresAt - now) / 1000, sameSite: "Strict" }],
  );
}

function clearSessionCookies(c) {
  c.cookiesOut.push(["fg_at", "", { path: "/api", maxAge: 0 }], ["fg_rt", "", { path: "/api/v1/auth", maxAge: 0, sameSite: "Strict" }]);
}

// Native clients get both tokens in the answer; browsers get cookies and
// only the times and identity.
function sessionAnswer(c, device) {
  const st = c.state;
  const t = st.rotate(device);
  const account = st.accounts.get(device.accountId);
  const body = {
    deviceId: device.deviceId, accountId: device.accountId, expiresAt: iso(t.expiresAt),
    refreshExpiresAt: iso(t.refreshExpiresAt), tokenType: "Bearer", valid: true, activated: true,
    email: st.emailOf(account),
  };
  if (device.clientMode === "native") Object.assign(body, { accessToken: t.accessToken, refreshToken: t.refreshToken });
  else setSessionCookies(c, t);
  return { body };
}

function deviceLimitRefusal(c, account, descriptor) {
  const st = c.state;
  const ticket = randomToken("fgadm_", 24);
  const expiresIn = st.config.ticketTtlSeconds;
  st.putSecret(st.tickets, ticket, {
    accountId: account.accountId, fingerprint: descriptor.fingerprint, expiresAt: st.now() + expiresIn * 1000,
  });
  return new Refusal(409, "device_limit", {
    error: "Device limit reached", admissionTicket: ticket, expiresIn, max: account.deviceLimit,
    current: st.activeDevices(account.accountId).length,
  });
}

// The device joins the account (or is found again by its fingerprint) and
// gets a fresh session.
function admit(c, account, descriptor) {
  const st = c.state;
  let device = st.deviceFor(account.accountId, descriptor.fingerprint);
  if (!device) {
    if (st.activeDevices(account.accountId).length >= account.deviceLimit) throw deviceLimitRefusal(c, account, descriptor);
    device = st.addDevice(account.accountId, descriptor);
  } else {
    Object.assign(device, { deviceName: descriptor.deviceName, platform: descriptor.platform, clientMode: descriptor.clientMode });
  }
  return sessionAnswer(c, device);
}

function signIn(c, account) {
  const st = c.state;
  if (!account.activated) {
    return { body: { valid: true, activated: false, code: "account_not_activated", error: "This account is not activated yet." } };
  }
  const handoff = c.body.handoff;
  if (handoff) {
    const code = randomToken("fgho_", 24);
    const expiresIn = st.config.handoffTtlSeconds;
    st.putSecret(st.handoffCodes, code, { accountId: account.accountId, expiresAt: st.now() + expiresIn * 1000 });
    return { body: { handoff: { code, expiresIn }, email: st.emailOf(account) } };
  }
  return admit(c, account, c.body.device);
}

export function authenticate(c) {
  const st = c.state;
  const header = c.req.headers.authorization;
  let token;
  if (header !== undefined) {
    const m = /^Bearer ([A-Za-z0-9._~+/-]+=*)$/.exec(header);
    if (!m) throw c.violation("Authorization must use the Bearer scheme", 401, "unauthorized");
    token = m[1];
  } else token = c.cookies.fg_at;
  if (!token) throw new Refusal(401, "unauthorized", { error: "Sign in to continue." });
  const t = st.accessTokens.get(createHash("sha256").update(token).digest("base64url"));
  if (!t) throw new Refusal(401, "invalid_token", { error: "The session is not valid." });
  if (t.expiresAt <= st.now()) throw new Refusal(401, "token_expired", { error: "The session has expired." });
  const device = st.devices.get(t.deviceId);
  if (!device) throw new Refusal(401, "device_revoked", { error: "This device was removed from the account." });
  return { account: st.accounts.get(t.accountId), device };
}

// --- vault proofs -----------------------------------------------------------

export function newChallenge(c, accountId) {
  const st = c.state;
  const challenge = randomToken("vch_", 24);
  st.challenges.set(challenge, { accountId, expiresAt: st.now() + st.config.challengeTtlSeconds * 1000 });
  return challenge;
}

export function challengeAnswer(c, account) {
  const v = account.vault;
  return {
    challenge: newChallenge(c, account.accountId), expiresIn: c.state.config.challengeTtlSeconds,
    vaultRequired: !!v, ...(v ? { vault: v.material, accountId: account.accountId } : {}),
  };
}

// Removing a device of an account with a vault needs a signature by the
// vault-proof key over the five-line proof payload; the challenge is spent
// by the first attempt.
export function requireVaultProof(c, account, purpose, subject) {
  const v = account.vault;
  if (!v) return;
  const challenge = c.req.headers["x-vault-challenge"];
  const proof = c.req.headers["x-vault-proof"];
  if (!challenge || !proof) throw new Refusal(403, "vault_proof_required", { error: "Confirm with your vault passphrase or recovery phrase." });
  const ch = c.state.challenges.get(challenge);
  c.state.challenges.delete(challenge);
  if (!ch || ch.accountId !== account.accountId || ch.expiresAt <= c.state.now()) {
    throw new Refusal(403, "vault_challenge_invalid", { error: "The confirmation expired. Please try again." });
  }
  const payload = [v.label, purpose, challenge, account.accountId, subject].join("\n");
  const key = createPublicKey({ key: Buffer.concat([Buffer.from("302a300506032b6570032100", "hex"), Buffer.from(v.publicKey, "base64")]), format: "der", type: "spki" });
  let ok = false;
  try { ok = verifySignature(null, Buffer.from(payload), key, Buffer.from(proof, "base64")); } catch { ok = false; }
  if (!ok) throw new Refusal(403, "vault_proof_invalid", { error: "That passphrase or recovery phrase does not match this account." });
}

function listDevices(st, accountId, fingerprint) {
  return st.activeDevices(accountId).map((d) => ({
    deviceId: d.deviceId, deviceName: d.deviceName, platform: d.platform, clientMode: d.clientMode,
    createdAt: d.createdAt, lastSeenAt: d.lastSeenAt, current: d.fingerprint === fingerprint,
  }));
}

function ticketOf(c) {
  const st = c.state;
  const e = st.tickets.get(createHash("sha256").update(String(c.body.ticket)).digest("base64url"));
  if (!e || e.used || e.expiresAt <= st.now() || e.fingerprint !== c.body.fingerprint) {
    throw new Refusal(401, "admission_ticket_invalid", { error: "Admission ticket expired" });
  }
  return e;
}

const admissionBody = all(needText("ticket", "fingerprint"), (body, c) => (c.req.headers.cookie ? "admission calls must omit credentials" : null));

// --- routes -----------------------------------------------------------------

const refreshRule = (body) => (isText(body.deviceId) ? null : "deviceId must be a non-empty text");

export const authRoutes = [
  {
    method: "POST", path: "/api/v2/auth/magic-link",
    validate: (b) => {
      if (typeof b.email !== "string" || b.email !== b.email.trim() || !b.email) return "email must be a trimmed non-empty text";
      if (!LINK_PLATFORMS.has(b.platform)) return "platform must be mobile, desktop or web";
      return null;
    },
    handle(c) {
      botCheck(c);
      const st = c.state;
      const email = c.body.email.toLowerCase();
      if (!EMAIL.test(email)) throw new Refusal(400, "invalid_email", { error: "Enter a valid e-mail address." });
      st.ensureAccount("email", email, email);
      const token = randomToken("fgml_", 32);
      const code = typedCode(8);
      const entry = { kind: "email", email, expiresAt: st.now() + st.config.linkTtlSeconds * 1000, used: false };
      st.signInSecrets.set(createHash("sha256").update(token).digest("base64url"), entry);
      st.signInSecrets.set(createHash("sha256").update(code).digest("base64url"), entry);
      const link = c.body.platform === "web"
        ? `${c.webOrigin}/auth?token=${encodeURIComponent(token)}`
        : `${c.body.platform === "mobile" ? "ferngrove-mobile" : "ferngrove"}://app/auth?token=${encodeURIComponent(token)}`;
      st.outbox.push({ kind: "email", to: email, token, code, link, platform: c.body.platform, sentAt: iso(st.now()) });
      return { body: { sent: true } };
    },
  },
  {
    method: "POST", path: "/api/v1/auth/verify", validate: all(needText("token"), signInViolation),
    handle(c) {
      const st = c.state;
      const { entry, error } = st.takeSecret(st.signInSecrets, c.body.token);
      if (!entry) throw new Refusal(401, error === "expired" ? "token_expired" : "invalid_token", { error: "This sign-in link or code is invalid or has expired." });
      return signIn(c, st.accountBy(entry.kind, entry.email));
    },
  },
  {
    method: "POST", path: "/api/v1/auth/exchange", validate: all(needText("code"), signInViolation),
    handle(c) {
      const st = c.state;
      const { entry } = st.takeSecret(st.handoffCodes, c.body.code);
      const invalid = () => new Refusal(401, "invalid_code", { error: "Authorization code is invalid or has expired. Please try signing in again." });
      if (!entry) throw invalid();
      if (entry.challenge) {
        const v = c.body.code_verifier;
        const hashed = typeof v === "string" ? createHash("sha256").update(v).digest("base64url") : "";
        if (hashed !== entry.challenge) throw invalid();
      }
      return signIn(c, st.accounts.get(entry.accountId));
    },
  },
  ...["google", "apple"].flatMap((provider) => ["v1", "v2"].map((v) => ({
    method: "POST", path: `/api/${v}/auth/${provider}`,
    validate: (b, c) => (isText(b.id_token) ? (b.link === true ? null : signInViolation(b, c)) : "id_token must be a non-empty text"),
    handle(c) {
      const st = c.state;
      if (c.body.link !== true) botCheck(c);
      const claims = st.verifyIdToken(provider, c.body.id_token);
      if (!claims) return { body: { valid: false, activated: false, code: "invalid_id_token", error: "The sign-in provider's answer could not be verified." } };
      if (c.body.link === true) {
        const { account } = authenticate(c);
        const owner = st.accountBy(provider, claims.sub);
        if (owner && owner.accountId !== account.accountId) {
          throw new Refusal(409, "credential_already_linked", { error: "This sign-in method is already linked to another account." });
        }
        if (!owner) account.credentials.push({ kind: provider, identifier: claims.sub, email: claims.email });
        return { body: { linked: true } };
      }
      return signIn(c, st.ensureAccount(provider, claims.sub, claims.email?.toLowerCase()));
    },
  }))),
  {
    method: "POST", path: "/api/v1/auth/phone/send", validate: needText("phone"),
    handle(c) {
      botCheck(c);
      const st = c.state;
      if (!PHONE.test(c.body.phone)) throw new Refusal(400, "invalid_phone", { error: "Enter the phone number with its country code, like +44 20 7946 0000." });
      const code = String(Math.floor(100000 + Math.random() * 900000));
      st.signInSecrets.set(createHash("sha256").update(`${c.body.phone}:${code}`).digest("base64url"),
        { kind: "phone", email: c.body.phone, expiresAt: st.now() + st.config.linkTtlSeconds * 1000, used: false });
      st.outbox.push({ kind: "sms", to: c.body.phone, code, sentAt: iso(st.now()) });
      return { body: { sent: true } };
    },
  },
  ...["v1", "v2"].map((v) => ({
    method: "POST", path: `/api/${v}/auth/phone/verify`,
    validate: all(needText("phone", "code"), (b) => (b.code.length < 4 ? "a code shorter than 4 characters is never sent" : null), signInViolation),
    handle(c) {
      const st = c.state;
      const { entry } = st.takeSecret(st.signInSecrets, `${c.body.phone}:${c.body.code}`);
      if (!entry) throw new Refusal(401, "invalid_code", { error: "That code is invalid or has expired." });
      return signIn(c, st.ensureAccount("phone", c.body.phone));
    },
  })),
  {
    method: "POST", path: "/api/v1/auth/refresh", validate: refreshRule,
    handle(c) {
      const st = c.state;
      const device = st.devices.get(c.body.deviceId);
      if (!device) throw new Refusal(401, "device_revoked", { error: "This device was removed from the account." });
      if (device.clientMode === "web" && c.body.refreshToken !== undefined) throw c.violation("a browser session never sends a refresh token");
      if (device.clientMode === "native" && !isText(c.body.refreshToken)) throw c.violation("refreshToken must be a non-empty text");
      const token = device.clientMode === "native" ? c.body.refreshToken : c.cookies.fg_rt;
      if (!token) throw new Refusal(401, "missing_refresh_token", { error: "The session has ended." });
      const h = createHash("sha256").update(token).digest("base64url");
      if (device.refresh?.digest === h) {
        if (device.refresh.expiresAt <= st.now()) throw new Refusal(401, "refresh_expired", { error: "The session has expired." });
        return sessionAnswer(c, device);
      }
      if (device.superseded.has(h)) throw new Refusal(409, "refresh_superseded", { error: "This session was refreshed elsewhere." });
      throw new Refusal(401, "invalid_refresh_token", { error: "The session has ended." });
    },
  },
  {
    method: "POST", path: "/api/v1/auth/logout", validate: refreshRule,
    handle(c) {
      const st = c.state;
      clearSessionCookies(c);
      const device = st.devices.get(c.body.deviceId);
      const token = c.body.refreshToken ?? c.cookies.fg_rt;
      const h = token ? createHash("sha256").update(token).digest("base64url") : "";
      if (!device || !h || (device.refresh?.digest !== h && !device.superseded.has(h))) {
        throw new Refusal(401, "invalid_refresh_token", { error: "No session to end." });
      }
      st.removeDevice(device.deviceId);
      return { body: { ok: true } };
    },
  },
  {
    method: "POST", path: "/api/v1/auth/admission/devices", validate: admissionBody,
    handle(c) {
      const t = ticketOf(c);
      return { body: { devices: listDevices(c.state, t.accountId, c.body.fingerprint) } };
    },
  },
  {
    method: "POST", path: "/api/v1/auth/admission/vault-challenge", validate: admissionBody,
    handle(c) {
      const t = ticketOf(c);
      return { body: challengeAnswer(c, c.state.accounts.get(t.accountId)) };
    },
  },
  {
    method: "POST", path: "/api/v1/auth/admission/devices/remove", validate: all(admissionBody, needText("deviceId")),
    handle(c) {
      const st = c.state;
      const t = ticketOf(c);
      const account = st.accounts.get(t.accountId);
      const device = st.devices.get(c.body.deviceId);
      if (!device || device.accountId !== account.accountId) throw new Refusal(404, "device_not_found", { error: "That device is not on this account." });
      requireVaultProof(c, account, "device_revoke", device.deviceId);
      st.removeDevice(device.deviceId);
      return { body: { removed: true, current: st.activeDevices(account.accountId).length, max: account.deviceLimit } };
    },
  },
  {
    method: "POST", path: "/api/v1/auth/admission/complete", validate: all(needText("ticket"), signInViolation),
    handle(c) {
      const st = c.state;
      const e = st.tickets.get(createHash("sha256").update(c.body.ticket).digest("base64url"));
      if (!e || e.used || e.expiresAt <= st.now() || e.fingerprint !== c.body.device.fingerprint) {
        throw new Refusal(401, "admission_ticket_invalid", { error: "Admission ticket expired" });
      }
      const account = st.accounts.get(e.accountId);
      const known = st.deviceFor(account.accountId, c.body.device.fingerprint);
      if (!known && st.activeDevices(account.accountId).length >= account.deviceLimit) {
        throw new Refusal(409, "device_limit", {
          error: "Device limit reached", admissionTicket: c.body.ticket, expiresIn: Math.round((e.expiresAt - st.now()) / 1000),
          max: account.deviceLimit, current: st.activeDevices(account.accountId).length,
        });
      }
      e.used = true;
      return admit(c, account, c.body.device);
    },
  },
  {
    method: "POST", path: "/api/v1/auth/device-code",
    validate: (b) => (typeof b.code_challenge === "string" && /^[A-Za-z0-9_-]{43}$/.test(b.code_challenge) && b.code_challenge_method === "S256"
      ? null : "code_challenge must be an S256 challenge (43 base64url characters) with code_challenge_method S256"),
    handle(c) {
      const st = c.state;
      const { account } = authenticate(c);
      const code = typedCode(8);
      const expiresIn = st.config.handoffTtlSeconds;
      st.putSecret(st.handoffCodes, code, {
        accountId: account.accountId, challenge: c.body.code_challenge, grant: c.body.grant ?? null, expiresAt: st.now() + expiresIn * 1000,
      });
      return { body: { code, expiresIn } };
    },
  },
  {
    method: "GET", path: "/api/v1/auth/credentials",
    handle(c) {
      const { account } = authenticate(c);
      return { body: { credentials: account.credentials.map(({ kind, identifier, email }) => ({ kind, identifier: email ?? identifier })) } };
    },
  },
  {
    method: "GET", path: "/api/v1/account",
    handle(c) {
      const { account, device } = authenticate(c);
      const st = c.state;
      return {
        body: {
          accountId: account.accountId, email: st.emailOf(account) ?? null,
          phone: account.credentials.find((x) => x.kind === "phone")?.identifier ?? null,
          createdAt: account.createdAt, deviceLimit: account.deviceLimit, deviceId: device.deviceId,
          generation: account.generation,
        },
      };
    },
  },
  {
    method: "GET", path: "/api/v1/account/devices",
    handle(c) {
      const { account } = authenticate(c);
      return { body: { devices: listDevices(c.state, account.accountId, c.query.get("fingerprint")) } };
    },
  },
  {
    method: "POST", path: "/api/v1/account/vault-challenge",
    handle(c) {
      const { account } = authenticate(c);
      return { body: challengeAnswer(c, account) };
    },
  },
  {
    method: "DELETE", path: "/api/v1/account/devices/:id",
    handle(c) {
      const st = c.state;
      const { account } = authenticate(c);
      const device = st.devices.get(c.params.id);
      if (!device || device.accountId !== account.accountId) throw new Refusal(404, "device_not_found", { error: "That device is not on this account." });
      requireVaultProof(c, account, "device_revoke", device.deviceId);
      st.removeDevice(device.deviceId);
      return { body: { removed: true } };
    },
  },
];
