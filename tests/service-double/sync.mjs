// The synchronisation routes of the service double: writer registration,
// push and pull of sealed catalog facts, heads, the bootstrap of a fresh
// replica, the workspace-wide exchange, and payload reservations with their
// grants. The double orders and stores facts without opening them; a fact
// is known by (record id, version hash), so pushing it again appends
// nothing.
import { createHash, createHmac, randomBytes } from "node:crypto";
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";

export const SYNC_BODY_LIMIT = 4_194_304;
export const EXCHANGE_BODY_LIMIT = 262_144;
export const PAYLOAD_SIZE_LIMIT = 262_144_000;
const PAGE_DEFAULT = 128;
// The most facts or records one pull, bootstrap page or catch-up may ask
// for: what the client asks (128 a pull, 1,000 a bootstrap page), each
// answer far below the body limit.
export const PAGE_LIMIT_MAX = 1000;
const POLICY = /^pol_[0-9a-f]{16}$/;
const SCOPE_FIELDS = ["accountId", "generation", "deviceId", "writerId", "model"];
const isLimit = (v) => isSeq(v) && v <= PAGE_LIMIT_MAX;
const WRITER = /^[\x20-\x7e]{1,256}$/;
const SHA256_HEX = /^[0-9a-f]{64}$/;

const isText = (v) => typeof v === "string" && v !== "";
const isObj = (v) => !!v && typeof v === "object" && !Array.isArray(v);
const isCount = (v) => Number.isSafeInteger(v) && v >= 0;
const isSeq = (v) => Number.isSafeInteger(v) && v > 0;
const iso = (ms) => new Date(ms).toISOString();

export function versionHash(version) {
  const writers = Object.keys(version).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const text = "{" + writers.map((w) => JSON.stringify(w) + ":" + String(version[w])).join(",") + "}";
  return createHash("sha256").update(text, "utf8").digest("hex");
}

function versionViolation(v) {
  if (!isObj(v) || Object.keys(v).length === 0) return "version must be a non-empty object";
  for (const [w, n] of Object.entries(v)) {
    if (!WRITER.test(w)) return "version writer ids are 1 to 256 printable ASCII characters";
    if (!isSeq(n)) return "version counters are safe integers above 0";
  }
  return null;
}

function refViolation(r, name) {
  if (!isObj(r) || !isText(r.id) || !isText(r.mediaType) || !isCount(r.byteLength)) return `${name} must be {id, byteLength, mediaType}`;
  return null;
}

const sameRef = (a, b) => !!a && !!b && a.id === b.id && a.byteLength === b.byteLength && a.mediaType === b.mediaType;

// --- state ------------------------------------------------------------------

// Per account: writers, one log per (generation, collection), payloads by
// (generation, payload id).
function syncOf(st) {
  st.sync ??= { writers: new Map(), logs: new Map(), payloads: new Map(), objects: new Map(), scopes: new Map(), migrations: new Map() };
  return st.sync;
}

function logOf(st, accountId, generation, collection) {
  const s = syncOf(st);
  const key = `${accountId}\u0000${generation}\u0000${collection}`;
  let log = s.logs.get(key);
  if (!log) { log = { facts: [], byIdentity: new Map(), byRecord: new Map(), ids: [] }; s.logs.set(key, log); }
  return log;
}

// The first index in the sorted ids whose id is above the given one.
function firstAbove(ids, id) {
  let lo = 0, hi = ids.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (ids[mid] <= id) lo = mid + 1; else hi = mid; }
  return lo;
}

// Appends a fact, kept by record with the record ids in code-unit order
// (what a bootstrap page walks).
function append(log, fact) {
  log.facts.push(fact);
  log.byIdentity.set(`${fact.recordId}\u0000${fact.versionHash}`, fact);
  let list = log.byRecord.get(fact.recordId);
  if (!list) {
    log.byRecord.set(fact.recordId, (list = []));
    log.ids.splice(firstAbove(log.ids, fact.recordId), 0, fact.recordId);
  }
  list.push(fact);
}

// Puts a fact read back from the store (store.mjs) into its log.
export function restoreFact(st, logKey, fact) {
  const [accountId, generation, collection] = logKey.split("\u0000");
  append(logOf(st, accountId, generation, collection), fact);
}

export function policyToken(accountId, generation, collection) {
  return "pol_" + createHash("sha256").update(`${accountId}\u0000${generation}\u0000${collection}`).digest("hex").slice(0, 16);
}

// Where a request writes: the caller's account, or (on a scope's path) the
// shared scope, which its member accounts reach with their own sessions.
// A scope is an account-like space {accountId: scopeId, generation}.
function spaceOf(c) {
  const { account, device } = authenticate(c);
  if (c.staged) return { account: stageSpace(c, account), device };
  if (!c.scopeId) return { account, device };
  const scope = syncOf(c.state).scopes.get(c.scopeId);
  if (!scope || !scope.members.has(account.accountId)) throw new Refusal(403, "v2_scope_forbidden", { error: "This account is not a member of the scope." });
  return { account: scope, device };
}

// The caller's writer: registered by this device of this account, not
// retired, of the account's current generation.
function writerOf(c, writerId) {
  const { account, device } = spaceOf(c);
  const w = syncOf(c.state).writers.get(writerId);
  if (!w || w.accountId !== account.accountId) throw new Refusal(409, "v2_writer_not_registered", { error: "Register this device's writer first." });
  if (w.deviceId !== device.deviceId) throw new Refusal(409, "v2_writer_conflict", { error: "The writer belongs to another device." });
  if (w.retired) throw new Refusal(409, "v2_writer_retired", { error: "This writer was retired." });
  if (w.generation !== account.generation) throw new Refusal(409, "v2_generation_required", { error: "The workspace moved to a new generation." });
  return { account, device, writer: w };
}

// --- body rules (strict mode refuses a break) ---------------------------------

const needWriter = (b) => (typeof b.writerId === "string" && WRITER.test(b.writerId) ? null : "writerId must be 1 to 256 printable ASCII characters");

function factViolation(f, i, shared) {
  const at = `changes[${i}]`;
  if (!isObj(f)) return `${at} must be an object`;
  if (!isText(f.collection) || !isText(f.recordId)) return `${at} needs collection and recordId`;
  if (f.action !== "upsert") return `${at}.action must be "upsert"`;
  const v = versionViolation(f.version);
  if (v) return `${at}: ${v}`;
  const s = f.sealedCatalog;
  if (!isObj(s) || typeof s.v !== "number" || !isText(s.nonce) || !isText(s.ciphertext)) return `${at}.sealedCatalog must be {v, nonce, ciphertext}`;
  for (const k of ["seq", "versionHash", "factId"]) if (k in f) return `${at}.${k} is set by the service`;
  if (f.payloadRef !== undefined) { const r = refViolation(f.payloadRef, `${at}.payloadRef`); if (r) return r; }
  if (f.auxiliaryPayloadRefs !== undefined) {
    if (!Array.isArray(f.auxiliaryPayloadRefs) || f.auxiliaryPayloadRefs.length > 2 || !f.payloadRef) return `${at}.auxiliaryPayloadRefs: at most 2, only with payloadRef`;
    for (const r of f.auxiliaryPayloadRefs) { const e = refViolation(r, `${at}.auxiliaryPayloadRefs[]`); if (e) return e; }
  }
  if (shared) {
    if (!isSeq(f.keyId)) return `${at}.keyId (at least 1) is required in a shared scope`;
    if (f.payloadRef !== undefined || f.auxiliaryPayloadRefs !== undefined) return `${at}: a shared scope carries no payloads`;
  } else if (f.keyId !== undefined) return `${at}.keyId belongs to shared scopes`;
  return null;
}

// A scope is exactly {accountId, generation, deviceId, writerId, model}
// (the exchange's without `model`): a field more would be a field the
// service ignores and a client relies on.
function scopeFieldsViolation(s, fields) {
  if (!isObj(s) || !fields.every((k) => isText(s[k]))) return `scope must hold ${fields.join(", ")}`;
  const extra = Object.keys(s).filter((k) => !fields.includes(k));
  return extra.length ? `scope has no field ${extra.join(", ")}` : null;
}

function scopeViolation(b) {
  const s = b.scope;
  const f = scopeFieldsViolation(s, SCOPE_FIELDS);
  if (f) return f;
  if (!isText(b.deviceId) || !isText(b.model) || b.deviceId !== s.deviceId || b.model !== s.model) return "deviceId and model must repeat the scope's";
  return null;
}

function bootstrapViolation(step) {
  return (b) => {
    if (step === "start") {
      if (!(Array.isArray(b.protocolVersions) && b.protocolVersions.includes(2)) && b.protocolVersion !== 2) return "protocol version 2 must be named";
    } else if (b.protocolVersion !== 2) return "protocolVersion must be 2";
    const s = scopeViolation(b);
    if (s) return s;
    if (step !== "start" && (!isCount(b.fenceSeq) || !POLICY.test(b.policyToken ?? ""))) return "fenceSeq and policyToken must repeat the start's proof";
    if (b.limit !== undefined && !isLimit(b.limit)) return `limit must be a whole number from 1 to ${PAGE_LIMIT_MAX}`;
    if (step === "page" && b.afterId !== undefined && typeof b.afterId !== "string") return "afterId must be a text";
    if (step === "catchup" && (!isCount(b.afterSeq) || (b.handoffSeq !== undefined && !isCount(b.handoffSeq)))) return "afterSeq (and handoffSeq) must be safe integers";
    if (step === "handoff" && !isCount(b.handoffSeq)) return "handoffSeq must be a safe integer";
    return null;
  };
}

// --- sync routes ----------------------------------------------------------------

function register(c, writerId) {
  const { account, device } = spaceOf(c);
  const s = syncOf(c.state);
  const w = s.writers.get(writerId);
  if (w && (w.accountId !== account.accountId || w.deviceId !== device.deviceId)) throw new Refusal(409, "v2_writer_conflict", { error: "The writer belongs to another device." });
  if (w?.retired) throw new Refusal(409, "v2_writer_retired", { error: "This writer was retired." });
  const entry = w && w.generation === account.generation ? w
    : { writerId, accountId: account.accountId, deviceId: device.deviceId, generation: account.generation, registeredAt: iso(c.state.now()), retired: false };
  s.writers.set(writerId, entry);
  return { accountId: entry.accountId, generation: entry.generation, deviceId: entry.deviceId, writerId, registeredAt: entry.registeredAt };
}

function push(c) {
  const { account } = writerOf(c, c.body.writerId);
  const st = c.state;
  const max = st.config.maxAcceptPerPush > 0 ? st.config.maxAcceptPerPush : Infinity;
  const acceptedSeqs = [];
  for (const f of c.body.changes) {
    if (acceptedSeqs.length >= max) break;
    const hash = versionHash(f.version);
    const log = logOf(st, account.accountId, account.generation, f.collection);
    const known = log.byIdentity.get(`${f.recordId}\u0000${hash}`);
    // The answer's seqs rise: a stored fact behind a new one ends the
    // accepted part, and the client pushes it again alone.
    const seq = known ? known.seq : log.facts.length + 1;
    if (acceptedSeqs.length && seq <= acceptedSeqs.at(-1)) break;
    if (!known) {
      for (const ref of [f.payloadRef, ...(f.auxiliaryPayloadRefs ?? [])].filter(Boolean)) {
        const p = syncOf(st).payloads.get(payloadKey(account, ref.id));
        if (!p || p.state !== "ready" || !sameRef(p.declaration.reference, ref)) {
          if (acceptedSeqs.length) return { body: { acceptedSeqs } };
          throw new Refusal(409, "v2_payload_unavailable", { error: `Payload ${ref.id} is not uploaded and confirmed.` });
        }
      }
      append(log, { ...f, seq, versionHash: hash, factId: hash });
    }
    acceptedSeqs.push(seq);
  }
  return { body: { acceptedSeqs } };
}

function pull(c) {
  const { account } = writerOf(c, c.body.writerId);
  const { collection, cursor, limit } = c.body;
  const token = policyToken(account.accountId, account.generation, collection);
  if (c.body.policyToken !== token) throw new Refusal(409, "v2_policy_token_stale", { error: "The sync policy changed; bootstrap again." });
  const log = logOf(c.state, account.accountId, account.generation, collection);
  const head = log.facts.length;
  if (cursor > head) throw new Refusal(409, "v2_cursor_beyond_head", { error: "The cursor is beyond the collection's log; bootstrap again." });
  const changes = log.facts.slice(cursor, cursor + limit);
  const nextCursor = changes.length ? changes.at(-1).seq : cursor;
  return {
    body: {
      changes, serverSeq: head, cursor, nextCursor, complete: nextCursor === head, policyToken: token,
      scanned: changes.length, scannedThrough: nextCursor,
    },
  };
}

function heads(c) {
  const { account } = writerOf(c, c.body.writerId);
  const ahead = {};
  for (const collection of Object.keys(c.body.cursors)) ahead[collection] = logOf(c.state, account.accountId, account.generation, collection).facts.length;
  return { body: { ahead } };
}

// The scope a bootstrap step names must be the caller's.
function bootstrapContext(c) {
  const b = c.body;
  const { account, device, writer } = writerOf(c, b.scope.writerId);
  if (b.scope.accountId !== account.accountId || b.scope.deviceId !== device.deviceId) throw new Refusal(403, "v2_scope_forbidden", { error: "The scope is not this device's." });
  if (b.scope.generation !== account.generation) throw new Refusal(409, "v2_generation_required", { error: "The workspace moved to a new generation." });
  const log = logOf(c.state, account.accountId, account.generation, b.model);
  const token = policyToken(account.accountId, account.generation, b.model);
  return { account, writer, log, token, head: log.facts.length };
}

function proofOf(c, x, fenceSeq) {
  return { protocolVersion: 2, model: c.body.model, scope: { ...c.body.scope }, fenceSeq, policyToken: x.token };
}

function checkFence(c, x) {
  if (c.body.policyToken !== x.token || c.body.fenceSeq > x.head) {
    throw new Refusal(409, "invalid_v2_bootstrap_proof", { error: "The bootstrap proof is obsolete." });
  }
}

const covers = (a, b) => Object.entries(b).every(([w, n]) => (a[w] ?? 0) >= n);

function bootstrapStart(c) {
  const x = bootstrapContext(c);
  return { body: { ...proofOf(c, x, x.head), headSeq: x.head } };
}

// Each record once per page; of its facts up to the fence every one whose
// version no other fact of the record covers (concurrent versions all
// travel, so the device merges what the service holds).
function bootstrapPage(c) {
  const x = bootstrapContext(c);
  checkFence(c, x);
  const afterId = c.body.afterId ?? "";
  const limit = c.body.limit ?? PAGE_DEFAULT;
  const fence = c.body.fenceSeq;
  const page = [];
  const changes = [];
  let more = false;
  for (let i = firstAbove(x.log.ids, afterId); i < x.log.ids.length; i++) {
    const facts = x.log.byRecord.get(x.log.ids[i]).filter((f) => f.seq <= fence);
    if (facts.length === 0) continue;
    if (page.length === limit) { more = true; break; }
    page.push(x.log.ids[i]);
    for (const f of facts) if (!facts.some((g) => g !== f && covers(g.version, f.version))) changes.push(f);
  }
  return {
    body: { ...proofOf(c, x, fence), afterId, entityType: c.body.model, changes, nextAfterId: more ? page.at(-1) : null, complete: !more },
  };
}

function bootstrapCatchup(c) {
  const x = bootstrapContext(c);
  checkFence(c, x);
  const { afterSeq, handoffSeq } = c.body;
  if (handoffSeq !== undefined && handoffSeq > x.head) throw new Refusal(409, "invalid_v2_bootstrap_proof", { error: "The hand-off is beyond the log." });
  const ceiling = handoffSeq ?? x.head;
  const changes = x.log.facts.slice(afterSeq, Math.max(afterSeq, ceiling)).slice(0, c.body.limit ?? PAGE_DEFAULT);
  const nextSeq = changes.length ? changes.at(-1).seq : Math.max(afterSeq, Math.min(afterSeq, ceiling));
  const body = { ...proofOf(c, x, c.body.fenceSeq), afterSeq, changes, nextSeq, complete: nextSeq >= ceiling };
  if (handoffSeq !== undefined) body.handoffSeq = handoffSeq;
  return { body };
}

function bootstrapHandoff(c) {
  const x = bootstrapContext(c);
  checkFence(c, x);
  if (c.body.handoffSeq > x.head) throw new Refusal(409, "invalid_v2_bootstrap_proof", { error: "The hand-off is beyond the log." });
  return { body: { ...proofOf(c, x, c.body.fenceSeq), handoffSeq: c.body.handoffSeq, pullCursor: c.body.handoffSeq } };
}

// --- payloads -----------------------------------------------------------------

function payloadKey(account, payloadId) {
  return `${account.accountId}\u0000${account.generation}\u0000${payloadId}`;
}

export function objectKey(account, payloadId) {
  return `${account.accountId}.${account.generation}.${Buffer.from(payloadId).toString("base64url")}`;
}

function isSealedSize(plain, sealed) {
  if (!Number.isSafeInteger(sealed) || sealed < 0) return false;
  if (sealed === plain + 40) return true;
  const rest = sealed - 37 - plain;
  if (rest <= 0 || rest % 16 !== 0) return false;
  const count = rest / 16;
  if (plain === 0) return count === 1;
  if (count > plain) return false;
  const size = Math.ceil(plain / count);
  return size <= 16 * 1024 * 1024 && (count - 1) * size < plain;
}

function itemViolation(item, withDeclaration) {
  if (!isObj(item) || !isText(item.collection) || !isText(item.recordId) || !isText(item.payloadId)) return "an item needs collection, recordId and payloadId";
  if (withDeclaration) {
    const d = item.declaration;
    if (!isObj(d)) return "declaration must be an object";
    const r = refViolation(d.reference, "declaration.reference");
    if (r) return r;
    if (d.reference.id !== item.payloadId) return "payloadId must be the declared reference's id";
  } else {
    const r = refViolation(item.reference, "reference");
    if (r) return r;
    if (item.reference.id !== item.payloadId) return "payloadId must be the reference's id";
  }
  return null;
}

function checkDeclaration(d) {
  if (d.reference.byteLength + 40 > PAYLOAD_SIZE_LIMIT) throw new Refusal(413, "v2_payload_too_large", { error: "The payload is over 250 MiB." });
  if (!isSealedSize(d.reference.byteLength, d.ciphertextBytes) || typeof d.ciphertextSha256 !== "string" || !SHA256_HEX.test(d.ciphertextSha256)) {
    throw new Refusal(400, "invalid_v2_payload_declaration", { error: "The declaration is not a sealed size and digest of the reference." });
  }
}

function receiptOf(account, p) {
  const r = {
    accountId: account.accountId, generation: account.generation, reference: p.declaration.reference,
    ciphertextBytes: p.declaration.ciphertextBytes, ciphertextSha256: p.declaration.ciphertextSha256, state: p.state,
  };
  if (p.verifiedAt) r.verifiedAt = p.verifiedAt;
  return r;
}

const sameDeclaration = (a, b) => sameRef(a.reference, b.reference) && a.ciphertextBytes === b.ciphertextBytes && a.ciphertextSha256 === b.ciphertextSha256;

function reserveItem(c, account, item) {
  const d = item.declaration;
  checkDeclaration(d);
  const s = syncOf(c.state);
  const key = payloadKey(account, item.payloadId);
  const p = s.payloads.get(key);
  if (p) {
    if (sameDeclaration(p.declaration, d)) return p;
    // Until it is confirmed, a payload may be declared again: sealing
    // draws a fresh nonce, so a client whose upload failed cannot send the
    // bytes it first declared. What was stored for the old one goes.
    if (p.state === "ready" || !sameRef(p.declaration.reference, d.reference)) {
      throw new Refusal(409, "v2_payload_conflict", { error: "The payload id is reserved with another declaration." });
    }
    p.declaration = { reference: { ...d.reference }, ciphertextBytes: d.ciphertextBytes, ciphertextSha256: d.ciphertextSha256 };
    s.objects.set(p.objectKey, { payloadKey: key, bytes: null });
    return p;
  }
  const entry = {
    declaration: { reference: { ...d.reference }, ciphertextBytes: d.ciphertextBytes, ciphertextSha256: d.ciphertextSha256 },
    state: "pending", verifiedAt: null, recordId: item.recordId, collection: item.collection, objectKey: objectKey(account, item.payloadId),
  };
  s.payloads.set(key, entry);
  s.objects.set(entry.objectKey, { payloadKey: key, bytes: null });
  return entry;
}

export function sign(st, method, key, exp) {
  st.grantSecret ??= createHash("sha256").update(String(Math.random()) + Date.now()).digest();
  return createHmac("sha256", st.grantSecret).update(`${method}\n${key}\n${exp}`).digest("base64url");
}

export function checkGrant(st, method, key, query) {
  const exp = Number(query.get("exp"));
  const sig = query.get("sig") ?? "";
  if (!Number.isSafeInteger(exp) || sig !== sign(st, method, key, exp)) throw new Refusal(403, "grant_invalid", { error: "The grant is not valid." });
  if (exp <= st.now()) throw new Refusal(403, "grant_expired", { error: "The grant has expired." });
}

function grantUrl(c, method, key) {
  const exp = c.state.now() + c.state.config.grantTtlSeconds * 1000;
  return { url: `${c.origin}/objects/${key}?exp=${exp}&sig=${sign(c.state, method, key, exp)}`, expiresAt: iso(exp) };
}

function uploadGrant(c, p) {
  const { url, expiresAt } = grantUrl(c, "PUT", p.objectKey);
  return { upload: { url, headers: { "content-type": "application/octet-stream", "x-amz-acl": "private" } }, expiresAt };
}

function uploadItem(c, account, item) {
  const p = reserveItem(c, account, item);
  if (p.state !== "pending") throw new Refusal(409, "v2_payload_not_pending", { error: "The payload is already stored." });
  return { receipt: receiptOf(account, p), grant: uploadGrant(c, p) };
}

function storedPayload(c, account, item) {
  const p = syncOf(c.state).payloads.get(payloadKey(account, item.payloadId));
  if (!p) throw new Refusal(404, "v2_payload_not_found", { error: "No such payload." });
  if (!sameRef(p.declaration.reference, item.reference)) throw new Refusal(409, "v2_payload_conflict", { error: "The payload id names another reference." });
  return p;
}

function confirmItem(c, account, item) {
  const p = storedPayload(c, account, item);
  if (p.state !== "ready") {
    const o = syncOf(c.state).objects.get(p.objectKey);
    if (!o?.bytes) throw new Refusal(409, "v2_payload_upload_unverified", { error: "The payload has not been uploaded." });
    p.state = "ready";
    p.verifiedAt = iso(c.state.now());
  }
  return { receipt: receiptOf(account, p) };
}

function downloadItem(c, account, item) {
  const p = storedPayload(c, account, item);
  if (p.state !== "ready") throw new Refusal(409, "v2_payload_unavailable", { error: "The payload is not ready." });
  return { receipt: receiptOf(account, p), ...grantUrl(c, "GET", p.objectKey) };
}

function single(run) {
  return (c) => {
    const { account } = writerOf(c, c.body.writerId);
    return { body: run(c, account, c.body) };
  };
}

function batch(run, switchName) {
  return (c) => {
    if (!c.state.config.batching || (switchName && !c.state.config[switchName])) throw new Refusal(404, "not_found", { error: "Not found" });
    const { account } = writerOf(c, c.body.writerId);
    const items = c.body.items.map((item) => {
      const named = { collection: item.collection, recordId: item.recordId, payloadId: item.payloadId };
      try {
        return { ...named, ...run(c, account, item) };
      } catch (e) {
        if (!(e instanceof Refusal)) throw e;
        return { ...named, error: { code: e.code, error: e.extra?.error ?? e.code } };
      }
    });
    return { body: { items } };
  };
}

function prepareItem(c, account, item) {
  const p = reserveItem(c, account, item);
  const out = { receipt: receiptOf(account, p) };
  if (p.state === "pending") out.grant = uploadGrant(c, p);
  return out;
}

const itemsRule = (withDeclaration) => (b) => {
  const w = needWriter(b);
  if (w) return w;
  if (!Array.isArray(b.items) || b.items.length === 0 || b.items.length > 64) return "items must be a list of 1 to 64";
  for (const it of b.items) { const v = itemViolation(it, withDeclaration); if (v) return v; }
  return null;
};
const oneRule = (withDeclaration) => (b) => needWriter(b) ?? itemViolation(b, withDeclaration);

// --- the table ------------------------------------------------------------------

const P = "/api/v2/sync/";
const routes = [
  { path: "replica", validate: needWriter, handle: (c) => ({ body: register(c, c.body.writerId) }) },
  {
    path: "replica/rotate",
    validate: (b) => needWriter(b) ?? (typeof b.nextWriterId === "string" && WRITER.test(b.nextWriterId) ? null : "nextWriterId must be a writer id"),
    handle(c) {
      const { writer } = writerOf(c, c.body.writerId);
      const answer = register(c, c.body.nextWriterId);
      writer.retired = true;
      return { body: answer };
    },
  },
  {
    path: "push",
    validate(b, c) {
      const w = needWriter(b);
      if (w) return w;
      if (!Array.isArray(b.changes) || b.changes.length === 0) return "changes must be a non-empty list";
      for (let i = 0; i < b.changes.length; i++) {
        const v = factViolation(b.changes[i], i, !!c.scopeId);
        if (v) return v;
        // A push carries changes its writer made: the version counts one of
        // them, or another writer's facts could be forged under this one.
        if (!(b.changes[i].version[b.writerId] >= 1)) return `changes[${i}].version must count a change of the pushing writer ${b.writerId}`;
      }
      return null;
    },
    handle: push,
  },
  {
    path: "pull",
    validate(b) {
      const w = needWriter(b);
      if (w) return w;
      if (!isText(b.collection) || !isCount(b.cursor)) return "pull needs collection and cursor";
      if (!isLimit(b.limit)) return `limit must be a whole number from 1 to ${PAGE_LIMIT_MAX}`;
      // The token comes from the collection's bootstrap (its start's proof); a
      // client never makes one up.
      if (!POLICY.test(b.policyToken ?? "")) return "policyToken must be the one a bootstrap answered (pol_ and 16 hex digits)";
      return null;
    },
    handle: pull,
  },
  {
    path: "heads",
    validate: (b) => needWriter(b) ?? (isObj(b.cursors) && Object.values(b.cursors).every(isCount) && Object.keys(b.cursors).length > 0 ? null : "cursors must map collections to safe integers"),
    handle: heads,
  },
  { path: "bootstrap/start", validate: bootstrapViolation("start"), handle: bootstrapStart },
  { path: "bootstrap/page", validate: bootstrapViolation("page"), handle: bootstrapPage },
  { path: "bootstrap/catchup", validate: bootstrapViolation("catchup"), handle: bootstrapCatchup },
  { path: "bootstrap/handoff", validate: bootstrapViolation("handoff"), handle: bootstrapHandoff },
  { path: "payload/reserve", validate: oneRule(true), handle: single((c, a, b) => ({ receipt: receiptOf(a, reserveItem(c, a, b)) })) },
  { path: "payload/upload", validate: oneRule(true), handle: single(uploadItem) },
  { path: "payload/confirm", validate: oneRule(false), handle: single(confirmItem) },
  { path: "payload/download", validate: oneRule(false), handle: single(downloadItem) },
  { path: "payload/prepare/batch", validate: itemsRule(true), handle: batch(prepareItem) },
  { path: "payload/confirm/batch", validate: itemsRule(false), handle: batch(confirmItem) },
  { path: "payload/download/batch", validate: itemsRule(false), handle: batch(downloadItem, "downloadBatching") },
];

const EXCHANGED = new Map(routes.filter((r) => ["bootstrap/start", "bootstrap/page", "bootstrap/catchup", "bootstrap/handoff", "pull"].includes(r.path)).map((r) => [r.path, r]));

// Operations run one after another as if posted alone; each failure is
// that operation's result.
function exchange(c) {
  const { account, device } = spaceOf(c);
  const s = c.body.scope;
  if (s.accountId !== account.accountId || s.deviceId !== device.deviceId) throw new Refusal(403, "v2_scope_forbidden", { error: "The scope is not this device's." });
  const results = c.body.operations.map((op) => {
    const route = EXCHANGED.get(op.endpoint);
    const sub = { ...c, body: op.body };
    try {
      const v = route.validate(op.body, sub);
      if (v) throw c.violation(`operation ${op.id}: ${v}`);
      if (op.model !== (op.body.model ?? op.body.collection)) throw c.violation(`operation ${op.id}: model must be the body's collection`);
      return { id: op.id, ok: true, body: route.handle(sub).body };
    } catch (e) {
      if (e instanceof Refusal) return { id: op.id, ok: false, code: e.code, status: e.status, error: e.extra?.error ?? e.code };
      if (e?.detail) return { id: op.id, ok: false, code: "double_contract_violation", status: 400, error: e.detail };
      throw e;
    }
  });
  return { body: { results } };
}

export const syncRoutes = [
  ...routes.map((r) => ({ method: "POST", path: P + r.path, bodyLimit: SYNC_BODY_LIMIT, validate: r.validate, handle: r.handle })),
  {
    method: "POST", path: P + "exchange", bodyLimit: EXCHANGE_BODY_LIMIT,
    validate(b) {
      if (b.protocolVersion !== 2) return "protocolVersion must be 2";
      const s = b.scope;
      const f = scopeFieldsViolation(s, SCOPE_FIELDS.filter((k) => k !== "model"));
      if (f) return `${f} (an exchange's scope is the scope without its model)`;
      if (!Array.isArray(b.operations) || b.operations.length === 0) return "operations must be a non-empty list";
      for (const op of b.operations) {
        if (!isObj(op) || !isText(op.id) || !isText(op.model) || !EXCHANGED.has(op.endpoint) || !isObj(op.body)) return "an operation is {id, model, endpoint, body}";
      }
      return null;
    },
    handle: exchange,
  },
];

// A shared scope's endpoints: the same routes under /api/v2/scopes/{id}/,
// its payloads excepted; "current" answers the scope's generation and key id.
const SCOPED = new Set(["replica", "replica/rotate", "push", "pull", "heads", "bootstrap/start", "bootstrap/page", "bootstrap/catchup", "bootstrap/handoff"]);
const scoped = (handle) => (c) => { c.scopeId = c.params.scope; return handle(c); };
const scopedRule = (validate) => (b, c) => { c.scopeId = c.params.scope; return validate ? validate(b, c) : null; };
// Only the scope's writers push: a member whose role is neither
// "maintainer" nor "editor" reads (a scope made by the control route gives
// its members no roles, and they all write).
export const WRITING_ROLES = new Set(["maintainer", "editor"]);
const writing = (handle) => (c) => {
  const { account } = authenticate(c);
  const role = syncOf(c.state).scopes.get(c.scopeId)?.roles?.get(account.accountId);
  if (role !== undefined && !WRITING_ROLES.has(role)) throw new Refusal(403, "v2_scope_read_only", { error: "This member can only read the scope." });
  return handle(c);
};
export const scopeRoutes = [
  ...routes.filter((r) => SCOPED.has(r.path)).map((r) => ({
    method: "POST", path: `/api/v2/scopes/:scope/${r.path}`, bodyLimit: SYNC_BODY_LIMIT, validate: scopedRule(r.validate),
    handle: scoped(r.path === "push" ? writing(r.handle) : r.handle),
  })),
  {
    method: "POST", path: "/api/v2/scopes/:scope/exchange", bodyLimit: EXCHANGE_BODY_LIMIT,
    validate: scopedRule((b, c) => syncRoutes.find((r) => r.path === P + "exchange").validate(b, c)), handle: scoped(exchange),
  },
  {
    method: "POST", path: "/api/v2/scopes/:scope/current", bodyLimit: SYNC_BODY_LIMIT, validate: scopedRule(needWriter),
    handle: scoped((c) => {
      const { account } = writerOf(c, c.body.writerId);
      return { body: { scopeId: account.accountId, generation: account.generation, keyId: account.keyId } };
    }),
  },
];

export function putScope(st, scopeId, accountIds, keyId = 1) {
  const s = syncOf(st);
  const scope = s.scopes.get(scopeId) ?? newScope(scopeId, keyId);
  scope.members = new Set(accountIds);
  scope.keyId = keyId;
  s.scopes.set(scopeId, scope);
  return { scopeId, generation: scope.generation, keyId, members: [...scope.members] };
}

export const newScope = (scopeId, keyId = 1) =>
  ({ accountId: scopeId, generation: "g" + createHash("sha256").update(scopeId).digest("hex").slice(0, 16), members: new Set(), keyId });
export const scopesOf = (st) => syncOf(st).scopes;

// --- the migration stage ------------------------------------------------------
// An open migration of an account stages its records into the generation
// the account moves to: the writer, pushes and single payload requests of
// the stage land in that generation's logs and object storage while the
// account's devices still sync the current one. Publishing makes it the
// account's generation; its devices then meet "v2_generation_required".

const STAGED = new Set(["replica", "push", "payload/reserve", "payload/upload", "payload/confirm"]);

function stageSpace(c, account) {
  const m = syncOf(c.state).migrations.get(account.accountId);
  const asked = c.body.migration;
  if (!m) throw new Refusal(409, "v2_migration_not_open", { error: "No migration of this account is open." });
  if (asked.token !== m.token) throw new Refusal(409, "v2_migration_token_invalid", { error: "The migration token is not the current one." });
  if (asked.generation !== m.generation) throw new Refusal(409, "v2_migration_generation_mismatch", { error: "The stage writes into another generation." });
  return { accountId: account.accountId, generation: m.generation };
}

const stageRule = (validate) => (b, c) => {
  c.staged = true;
  const m = b.migration;
  if (!isObj(m) || !isText(m.token) || !isText(m.generation)) return "migration must be {token, generation}";
  return validate ? validate(b, c) : null;
};
const staged = (handle) => (c) => { c.staged = true; return handle(c); };

export const migrationRoutes = routes.filter((r) => STAGED.has(r.path)).map((r) => ({
  method: "POST", path: `/api/v2/migration/stage/${r.path}`, bodyLimit: SYNC_BODY_LIMIT, validate: stageRule(r.validate), handle: staged(r.handle),
}));

const migrationToken = () => "mig_" + randomBytes(16).toString("hex");

// Opens (or reopens, with a fresh token) the migration of an account to a
// new generation.
export function openMigration(st, account) {
  const s = syncOf(st);
  const m = s.migrations.get(account.accountId) ?? { generation: "g" + randomBytes(8).toString("hex"), source: account.generation };
  m.token = migrationToken();
  s.migrations.set(account.accountId, m);
  return { generation: m.generation, source: m.source, token: m.token };
}

export function renewMigration(st, account) {
  const m = syncOf(st).migrations.get(account.accountId);
  if (!m) throw new Refusal(409, "v2_migration_not_open", { error: "No migration of this account is open." });
  m.token = migrationToken();
  return { token: m.token };
}

export function publishMigration(st, account) {
  const s = syncOf(st);
  const m = s.migrations.get(account.accountId);
  if (!m) throw new Refusal(409, "v2_migration_not_open", { error: "No migration of this account is open." });
  s.migrations.delete(account.accountId);
  account.generation = m.generation;
  return { generation: m.generation };
}

// --- control --------------------------------------------------------------------

export function retireWriter(st, writerId) {
  const w = syncOf(st).writers.get(writerId);
  if (w) w.retired = true;
  return !!w;
}

export function factsOf(st, account, collection) {
  return logOf(st, account.accountId, account.generation, collection).facts;
}

export function objectsOf(st, account) {
  const out = [];
  for (const [key, p] of syncOf(st).payloads) {
    if (!key.startsWith(`${account.accountId}\u0000${account.generation}\u0000`)) continue;
    const o = syncOf(st).objects.get(p.objectKey);
    out.push({ payloadId: p.declaration.reference.id, state: p.state, storedBytes: o?.bytes?.length ?? null, objectKey: p.objectKey });
  }
  return out;
}

export { syncOf };
