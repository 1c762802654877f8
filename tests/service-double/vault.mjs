// The account's key record (the vault), its proof challenges, the pending
// account requests and the push unsubscription. The double never sees a
// passphrase or a key: the record holds only wrapped keys, the KDF salt and
// parameters and the vault-proof public key, which it uses to check proofs.
import { createHash } from "node:crypto";
import { authenticate, newChallenge, requireVaultProof } from "./auth.mjs";
import { Refusal } from "./http.mjs";

// The crypto engine's VAULT_PROOF_VERSION: the first line of every proof.
export const VAULT_PROOF_LABEL = "ferngrove-vault-proof-v1";

const B64 = /^[A-Za-z0-9+/]+={0,2}$/;
const isText = (v) => typeof v === "string" && v !== "";
const bytesOf = (v) => (typeof v === "string" && B64.test(v) ? Buffer.from(v, "base64") : null);

function sealedViolation(name, v) {
  let o;
  try { o = JSON.parse(v); } catch { return `${name} must be the JSON text of a sealed value`; }
  if (!o || typeof o.v !== "number" || !isText(o.nonce) || !isText(o.ciphertext)) return `${name} must be the JSON text of {v, nonce, ciphertext}`;
  return null;
}

// The record a client may store: every field of the account key set-up.
function recordViolation(b) {
  const known = new Set(["wrappedVaultKey", "kdfSalt", "kdfParams", "kdfVersion", "wrappedVaultKeyRecovery", "vaultProofPublicKey"]);
  const extra = Object.keys(b).find((k) => !known.has(k));
  if (extra) return `unknown key record field ${extra}`;
  for (const name of ["wrappedVaultKey", "wrappedVaultKeyRecovery"]) {
    const v = typeof b[name] === "string" ? sealedViolation(name, b[name]) : `${name} must be a text`;
    if (v) return v;
  }
  if (bytesOf(b.kdfSalt)?.length !== 16) return "kdfSalt must be 16 bytes in base64";
  const p = b.kdfParams;
  if (!p || typeof p !== "object" || !["memory", "iterations", "parallelism"].every((k) => Number.isInteger(p[k]) && p[k] > 0)
    || Object.keys(p).length !== 3) return "kdfParams must be {memory, iterations, parallelism}";
  if (b.kdfVersion !== 1) return "kdfVersion must be 1";
  if (bytesOf(b.vaultProofPublicKey)?.length !== 32) return "vaultProofPublicKey must be 32 bytes in base64";
  return null;
}

const lengthPrefixed = (parts) => Buffer.concat(parts.flatMap((p) => {
  const n = Buffer.alloc(4);
  n.writeUInt32BE(p.length);
  return [n, p];
}));

// The crypto wrapper's vaultRewrapSubject, computed from the record sent:
// a proof for one record never passes for another.
export function rewrapSubject(r) {
  return createHash("sha256").update(lengthPrefixed([
    Buffer.from(r.wrappedVaultKey, "utf8"), Buffer.from(r.kdfSalt, "base64"), Buffer.from(JSON.stringify(r.kdfParams), "utf8"),
    Buffer.from(String(r.kdfVersion), "utf8"), Buffer.from(r.wrappedVaultKeyRecovery ?? "", "utf8"),
    r.vaultProofPublicKey ? Buffer.from(r.vaultProofPublicKey, "base64") : Buffer.alloc(0),
  ])).digest("base64");
}

function keysAnswer(account) {
  return account.keys ? { keys: { ...account.keys } } : { keys: null };
}

function storeKeys(st, account, body) {
  const { wrappedVaultKey, kdfSalt, kdfParams, kdfVersion, wrappedVaultKeyRecovery, vaultProofPublicKey } = body;
  account.keys = {
    wrappedVaultKey, kdfSalt, kdfParams: { memory: kdfParams.memory, iterations: kdfParams.iterations, parallelism: kdfParams.parallelism },
    kdfVersion, wrappedVaultKeyRecovery, vaultProofPublicKey, updatedAt: new Date(st.now()).toISOString(),
  };
  // Device removal checks its proofs with the same key, and the admission
  // dialog derives that key from the record it is handed.
  account.vault = { publicKey: vaultProofPublicKey, label: VAULT_PROOF_LABEL, material: { ...account.keys } };
}

function pendingRequests(account) {
  return account.lifecycleRequests.filter((r) => r.state === "pending");
}

export const vaultRoutes = [
  {
    method: "GET", path: "/api/v1/sync/keys",
    handle(c) {
      const { account } = authenticate(c);
      return { body: keysAnswer(account) };
    },
  },
  {
    // Creates the record; replacing one (a new passphrase, new recovery
    // words) needs a proof by the current vault-proof key over the new
    // record, and the proof key itself never changes.
    method: "PUT", path: "/api/v1/sync/keys", validate: recordViolation,
    handle(c) {
      const { account } = authenticate(c);
      const st = c.state;
      if (!account.keys) {
        storeKeys(st, account, c.body);
        return { status: 201, body: keysAnswer(account) };
      }
      if (!c.req.headers["x-vault-challenge"] && !c.req.headers["x-vault-proof"]) {
        throw new Refusal(409, "vault_exists", { error: "This account's vault is already set up. Unlock it with its passphrase." });
      }
      if (c.body.vaultProofPublicKey !== account.keys.vaultProofPublicKey) {
        throw new Refusal(400, "vault_proof_key_changed", { error: "The vault's proof key cannot change." });
      }
      requireVaultProof(c, account, "vault_key_rewrap", rewrapSubject(c.body));
      storeKeys(st, account, c.body);
      return { body: keysAnswer(account) };
    },
  },
  {
    method: "POST", path: "/api/v1/sync/vault-challenge",
    handle(c) {
      const { account } = authenticate(c);
      return { body: { challenge: newChallenge(c, account.accountId), expiresIn: c.state.config.challengeTtlSeconds } };
    },
  },
  {
    method: "GET", path: "/api/v1/account/lifecycle-requests",
    handle(c) {
      const { account } = authenticate(c);
      return { body: { requests: pendingRequests(account) } };
    },
  },
  {
    method: "POST", path: "/api/v1/account/lifecycle-requests/:id/cancel",
    handle(c) {
      const { account } = authenticate(c);
      const r = pendingRequests(account).find((x) => x.id === c.params.id);
      if (!r) throw new Refusal(404, "lifecycle_request_not_found", { error: "There is no pending request to cancel." });
      r.state = "cancelled";
      return { body: { request: r } };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/push-unsubscribe",
    validate: (b) => (isText(b.deviceId) ? null : "deviceId must be a non-empty text"),
    handle(c) {
      const { device } = authenticate(c);
      if (c.body.deviceId !== device.deviceId) throw new Refusal(403, "device_mismatch", { error: "That is not this device." });
      return { body: { ok: true } };
    },
  },
];
