// Cases of the links family, run by suite.mjs under every engine.
import { hex, toHex, cat, utf8, assert, eq, throwsWith } from "../../tests/helpers.mjs";

const DECRYPT_FAILED = "decryption failed: wrong key or corrupted data";
const HOUR = 3600000;
const T0 = 1765000000000;

// Parts joined with 4-byte big-endian lengths, as the engine frames them.
const framed = (...parts) => {
  let out = new Uint8Array(0);
  for (const p of parts) {
    const b = typeof p === "string" ? utf8(p) : p;
    const len = new Uint8Array([b.length >>> 24, (b.length >>> 16) & 255, (b.length >>> 8) & 255, b.length & 255]);
    out = cat(cat(out, len), b);
  }
  return out;
};
const fromB64Url = (crypto, s) => crypto.fromBase64(s.replace(/-/g, "+").replace(/_/g, "/") + "=");
const contains = (hay, needle) => {
  outer: for (let i = 0; i + needle.length <= hay.length; i++) {
    for (let j = 0; j < needle.length; j++) if (hay[i + j] !== needle[j]) continue outer;
    return true;
  }
  return false;
};
const throwsNamed = (fn, name, message, what) => {
  const e = throwsWith(fn, message, what);
  eq(e.name, name, `${what}: error name`);
  return e;
};
const flipB64 = (crypto, b64, i) => {
  const b = crypto.fromBase64(b64);
  b[i % b.length] ^= 1;
  return crypto.toBase64(b);
};

function connectFixture(crypto) {
  const owner = crypto.generateMessagingKeyPair();
  const signing = crypto.deriveVaultProofKeypair(crypto.generateVaultKey(), "acct-owner");
  const visitor = crypto.generateMessagingKeyPair();
  const linkId = crypto.connectNewLinkId();
  const expiresAt = T0 + 3 * 24 * HOUR;
  const link = crypto.connectCreateLink(owner.secretKey, signing.publicKey, "Ada Lovelace", linkId, expiresAt);
  return { owner, signing, visitor, linkId, expiresAt, link };
}

function signingPair(crypto, id) {
  return crypto.deriveVaultProofKeypair(crypto.generateVaultKey(), id);
}

function attestInput(overrides = {}) {
  return {
    fileId: "file-1",
    contentSha256: "ab".repeat(32),
    signedAt: T0,
    signer: { name: "Ada" },
    marks: [{ page: 0, x: 72, y: 100, width: 180, height: 40, kind: "typed" }],
    ...overrides,
  };
}

function schemaFixture(overrides = {}) {
  return {
    v: 1,
    scopeId: "scope-1",
    version: 2,
    issuedAt: T0,
    expiresAt: T0 + 24 * HOUR,
    capabilities: { read: { carriesKey: true }, write: { carriesKey: true }, comment: { carriesKey: false } },
    roles: { owner: ["write", "read", "comment"], editor: ["read", "write"], viewer: ["read"] },
    ...overrides,
  };
}

export const cases = [
  ["connect links: card, introduction and the link's secret", ({ crypto, glue }) => {
    const { owner, signing, visitor, linkId, expiresAt, link } = connectFixture(crypto);
    assert(/^[A-Za-z0-9_-]{22}$/.test(linkId), `link id ${linkId}`);
    assert(crypto.connectNewLinkId() !== linkId, "fresh link ids");
    // The deep-link grammar keeps a connect fragment of exactly 43 base64url characters.
    assert(/^[A-Za-z0-9_-]{43}$/.test(link.fragment), `fragment ${link.fragment}`);
    const secret = fromB64Url(crypto, link.fragment);
    eq(secret.length, 32, "fragment carries 32 bytes");
    const cardJson = JSON.stringify(link.card);
    assert(!cardJson.includes(link.fragment) && !cardJson.includes(crypto.toBase64(secret).slice(0, 40)),
      "the card does not carry the fragment");
    assert(!contains(crypto.fromBase64(link.card.ciphertext), secret), "nor its bytes");
    // The owner re-derives the same secret; another expiry gives another one.
    eq(crypto.connectCreateLink(owner.secretKey, signing.publicKey, null, linkId, expiresAt).fragment, link.fragment, "same link, same secret");
    assert(crypto.connectCreateLink(owner.secretKey, signing.publicKey, null, linkId, expiresAt + 1).fragment !== link.fragment,
      "expiry is bound into the secret");

    const card = crypto.connectOpenCard(link.card, link.fragment, linkId, expiresAt, T0);
    eq(toHex(card.messagingPublicKey), toHex(owner.publicKey), "owner's messaging key");
    eq(toHex(card.signingPublicKey), toHex(signing.publicKey), "owner's signing key");
    eq(card.displayName, "Ada Lovelace", "display name");
    eq(toHex(crypto.connectOpenCard(JSON.stringify(link.card), link.fragment, linkId, expiresAt, T0).messagingPublicKey),
      toHex(owner.publicKey), "card as stored JSON text");
    const anon = crypto.connectCreateLink(owner.secretKey, signing.publicKey, undefined, linkId, expiresAt);
    assert(!("displayName" in crypto.connectOpenCard(anon.card, anon.fragment, linkId, expiresAt, T0)), "no name, no displayName");

    const intro = crypto.connectSealIntro("hello from the visitor ✓", visitor.secretKey, link.card, link.fragment, linkId, expiresAt, T0 + HOUR);
    eq(intro.linkId, linkId, "intro names its link");
    eq(intro.expiresAt, expiresAt, "and its expiry");
    assert(crypto.connectIsLinkIntro(intro), "recognised as a link introduction");
    for (const v of [null, "x", { ...intro, kind: "other" }, { ...intro, salt: 1 }, { ...intro, nonce: "AAAA" }, link.card])
      assert(!crypto.connectIsLinkIntro(v), `not an intro: ${JSON.stringify(v)}`);
    const opened = crypto.connectOpenIntro(intro, owner.secretKey, visitor.publicKey, T0 + HOUR, T0 + 2 * HOUR);
    eq(glue.utf8Decode(opened.plaintext), "hello from the visitor ✓", "plaintext bytes");
    eq(opened.linkId, linkId, "opened link id");
    eq(opened.expiresAt, expiresAt, "opened expiry");
    // Opened long after the link expired, an intro filed in time still opens.
    crypto.connectOpenIntro(JSON.stringify(intro), owner.secretKey, visitor.publicKey, expiresAt - 1, expiresAt + 30 * 24 * HOUR);
  }],

  ["connect links: refusals carry their stage", ({ crypto }) => {
    const { owner, signing, visitor, linkId, expiresAt, link } = connectFixture(crypto);
    const other = crypto.generateMessagingKeyPair();
    const intro = crypto.connectSealIntro(utf8("hi"), visitor.secretKey, link.card, link.fragment, linkId, expiresAt, T0);
    const otherLink = crypto.connectNewLinkId();
    const otherFragment = crypto.connectCreateLink(owner.secretKey, signing.publicKey, null, otherLink, expiresAt).fragment;
    const card = (f) => () => crypto.connectOpenCard(f.card ?? link.card, f.fragment ?? link.fragment, f.linkId ?? linkId,
      f.expiresAt ?? expiresAt, f.now ?? T0);
    const open = (f) => () => crypto.connectOpenIntro(f.intro ?? intro, f.sk ?? owner.secretKey, f.vpk ?? visitor.publicKey,
      f.filedAt ?? T0, f.now ?? T0);
    const CARD = "Connect card refused: ";
    const SEAL = "Connect introduction could not be sealed: ";
    const OPEN = "Connect introduction refused: ";
    const table = [
      ["link expired", card({ now: expiresAt }), CARD + "connect link expired"],
      ["other fragment", card({ fragment: otherFragment }), CARD + "connect card could not be verified"],
      ["other link id", card({ linkId: otherLink }), CARD + "connect card could not be verified"],
      ["expiry moved later", card({ expiresAt: expiresAt + HOUR }), CARD + "connect card could not be verified"],
      ["card byte flipped", card({ card: { ...link.card, ciphertext: flipB64(crypto, link.card.ciphertext, 5) } }), CARD + "connect card could not be verified"],
      ["fragment of 42 characters", card({ fragment: link.fragment.slice(1) }), CARD + "invalid connect link fragment"],
      ["fragment with a plus sign", card({ fragment: "+" + link.fragment.slice(1) }), CARD + "invalid connect link fragment"],
      ["card not a sealed value", card({ card: { v: 1 } }), CARD + "invalid connect card"],
      ["card text not JSON", card({ card: "{" }), CARD + "invalid connect card"],
      ["intro on an expired link", () => crypto.connectSealIntro("x", visitor.secretKey, link.card, link.fragment, linkId, expiresAt, expiresAt + 1), SEAL + "connect link expired"],
      ["intro with a wrong fragment", () => crypto.connectSealIntro("x", visitor.secretKey, link.card, otherFragment, linkId, expiresAt, T0), SEAL + "connect card could not be verified"],
      ["intro filed after expiry", open({ filedAt: expiresAt, now: expiresAt }), OPEN + "connect link expired before the introduction was filed"],
      ["intro filed in the future", open({ filedAt: T0 + HOUR }), OPEN + "connect introduction filed in the future"],
      ["other visitor key", open({ vpk: other.publicKey }), OPEN + "connect introduction could not be verified"],
      ["other owner", open({ sk: other.secretKey }), OPEN + "connect introduction could not be verified"],
      ["intro moved to another link", open({ intro: { ...intro, linkId: otherLink } }), OPEN + "connect introduction could not be verified"],
      ["intro expiry extended", open({ intro: { ...intro, expiresAt: expiresAt + 30 * 24 * HOUR } }), OPEN + "connect introduction could not be verified"],
      ["intro byte flipped", open({ intro: { ...intro, ciphertext: flipB64(crypto, intro.ciphertext, 0) } }), OPEN + "connect introduction could not be verified"],
      ["intro not an intro", open({ intro: { ...intro, kind: "x" } }), OPEN + "invalid connect introduction"],
      ["intro text not JSON", open({ intro: "{" }), OPEN + "invalid connect introduction"],
      ["display name too long", () => crypto.connectCreateLink(owner.secretKey, signing.publicKey, "n".repeat(201), linkId, expiresAt), "Connect link could not be made: display name must be 1 to 200 bytes"],
      ["fractional expiry", () => crypto.connectCreateLink(owner.secretKey, signing.publicKey, null, linkId, expiresAt + 0.5), "Connect link could not be made: expiry must be a whole number of milliseconds"],
      ["comparison of a short key", () => crypto.connectComparisonCode(owner.publicKey, new Uint8Array(16)), "Comparison code could not be computed: keys must be 32 bytes"],
    ];
    for (const [what, fn, message] of table) throwsNamed(fn, "ConnectLinkError", message, what);
    throwsWith(() => crypto.connectCreateLink(new Uint8Array(31), signing.publicKey, null, linkId, expiresAt),
      "WASM boundary: expected ownerMessagingSecretKey to be 32 bytes, got 31", "boundary check before the stage");
  }],

  ["named errors: plain errors and texts translated, other values pass through", ({ crypto }) => {
    const { linkId, expiresAt, link } = connectFixture(crypto);
    const signer = signingPair(crypto, "acct-signer");
    // Thrown values reach the wrappers through a getter of their argument.
    const card = (value) => ({ get v() { throw value; }, nonce: link.card.nonce, ciphertext: link.card.ciphertext });
    const input = (value) => ({ ...attestInput(), get fileId() { throw value; } });
    const openCard = (value) => () => crypto.connectOpenCard(card(value), link.fragment, linkId, expiresAt, T0);
    const attest = (value) => () => crypto.attestSignature(input(value), signer.secretKey);
    const caught = (fn) => {
      try { fn(); } catch (e) { return e; }
      throw new Error("did not throw");
    };
    const typeError = new TypeError("not this kind");
    const odd = { code: "custom" };
    for (const [what, fn] of [["card", openCard], ["attestation", attest]]) {
      eq(caught(fn(typeError)), typeError, `${what}: a TypeError passes through`);
      eq(caught(fn(odd)), odd, `${what}: a non-error value passes through`);
    }
    const plain = new Error("boom");
    const e = throwsNamed(openCard(plain), "ConnectLinkError", "Connect card refused: boom", "plain error");
    eq(e.cause, plain, "the original error is the cause");
    throwsNamed(openCard("text"), "ConnectLinkError", "Connect card refused: text", "a text");
    for (const [value, code] of [["attestation_custom: from a text", "attestation_custom"], [new Error("other failure"), "attestation_failed"],
      ["attestations_are_not_codes", "attestation_failed"], [new Error("attestation_x"), "attestation_x"]]) {
      const a = caught(attest(value));
      eq(a.name, "AttestationError", `${value}: name`);
      eq(a.code, code, `${value}: code`);
    }
  }],

  ["comparison codes: order-free, from both keys", ({ crypto }) => {
    const a = crypto.generateMessagingKeyPair().publicKey;
    const b = crypto.generateMessagingKeyPair().publicKey;
    const code = crypto.connectComparisonCode(a, b);
    assert(/^\d{5} \d{5} \d{5} \d{5}$/.test(code), `code ${code}`);
    eq(crypto.connectComparisonCode(b, a), code, "same code either way round");
    assert(crypto.connectComparisonCode(a, crypto.generateMessagingKeyPair().publicKey) !== code, "another key, another code");
    // The construction, recomputed here: SHA-256 over the label and the sorted keys, 40 bits per group.
    const [lo, hi] = toHex(a) < toHex(b) ? [a, b] : [b, a];
    const d = hex(crypto.sha256Hex(framed("ferngrove-key-comparison-v1", lo, hi)));
    const groups = [0, 1, 2, 3].map((g) => {
      let n = 0n;
      for (let k = 0; k < 5; k++) n = (n << 8n) | BigInt(d[g * 5 + k]);
      return String(n % 100000n).padStart(5, "0");
    });
    eq(code, groups.join(" "), "recomputed code");
  }],

  ["attestations: sign, verify, canonical statement", ({ crypto }) => {
    const signer = signingPair(crypto, "acct-signer");
    const a = crypto.attestSignature(attestInput(), signer.secretKey);
    const st = a.attestation.statement;
    eq(st.kind, "signature", "kind filled in");
    eq(st.signer.publicKey, crypto.toBase64(signer.publicKey), "signer key filled in");
    eq(a.attestation.v, 1, "version");
    const canonical = crypto.attestationStatementCanonicalJson(st);
    eq(a.statementSha256, crypto.sha256Hex(utf8(canonical)), "statementSha256 is over the canonical statement");
    eq(JSON.stringify(crypto.parseAttestationJson(a.attestationJson)), JSON.stringify(a.attestation), "parse gives the parsed form");
    // Canonical: sorted keys, no white space, the same whatever order the keys came in.
    const sortKeys = (v) => Array.isArray(v) ? v.map(sortKeys) : v && typeof v === "object"
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])])) : v;
    eq(canonical, JSON.stringify(sortKeys(st)), "keys sorted, compact");
    const reversed = (v) => Array.isArray(v) ? v.map(reversed) : v && typeof v === "object"
      ? Object.fromEntries(Object.keys(v).reverse().map((k) => [k, reversed(v[k])])) : v;
    eq(crypto.attestationStatementCanonicalJson(JSON.stringify(reversed(st), null, 2)), canonical, "stable over key order and spacing");
    const odd = { ...st, signer: { ...st.signer, name: "Zoë \"Z\" \u0001\n" } };
    eq(crypto.attestationStatementCanonicalJson(odd), JSON.stringify(sortKeys(odd)), "strings escaped as JSON.stringify does");

    const ok = crypto.verifyAttestation(a.attestationJson, { contentSha256: "AB".repeat(32), publicKey: signer.publicKey });
    eq(ok.valid, true, "verifies");
    eq(JSON.stringify(ok.verified), canonical, "verified statement");
    eq(crypto.verifyAttestation(a.attestation).valid, true, "parsed form verifies without expectations");
  }],

  ["attestations: edge cases and their codes", ({ crypto }) => {
    const signer = signingPair(crypto, "acct-signer");
    const other = signingPair(crypto, "acct-other");
    const a = crypto.attestSignature(attestInput(), signer.secretKey);
    const mark = attestInput().marks[0];
    const signing = [
      ["signedAt not whole", { signedAt: T0 + 0.5 }, "attestation_non_integer", "attestation_non_integer: signedAt must be a whole number"],
      ["signedAt negative", { signedAt: -1 }, "attestation_invalid_field", "attestation_invalid_field: signedAt must not be negative"],
      ["mark x not whole", { marks: [{ ...mark, x: 1.5 }] }, "attestation_non_integer", "attestation_non_integer: marks[0].x must be a whole number"],
      ["mark of no width", { marks: [{ ...mark, width: 0 }] }, "attestation_invalid_mark", "attestation_invalid_mark: marks[0].width must be above 0"],
      ["mark of an unknown kind", { marks: [mark, { ...mark, kind: "stamp" }] }, "attestation_invalid_mark", "attestation_invalid_mark: marks[1].kind must be \"typed\" or \"drawn\""],
      ["mark with an extra field", { marks: [{ ...mark, colour: "red" }] }, "attestation_invalid_mark", "attestation_invalid_mark: marks[0] has an unknown field colour"],
      ["no marks", { marks: [] }, "attestation_invalid_field", "attestation_invalid_field: marks must be a list of 1 to 64 marks"],
      ["65 marks", { marks: Array(65).fill(mark) }, "attestation_invalid_field", "attestation_invalid_field: marks must be a list of 1 to 64 marks"],
      ["empty file id", { fileId: "" }, "attestation_invalid_field", "attestation_invalid_field: fileId must be a text of 1 to 256 bytes"],
      ["upper-case digest", { contentSha256: "AB".repeat(32) }, "attestation_invalid_field", "attestation_invalid_field: contentSha256 must be 64 lowercase hexadecimal digits"],
      ["another kind", { kind: "approval" }, "attestation_invalid_field", "attestation_invalid_field: kind must be \"signature\""],
      ["unknown field", { comment: "x" }, "attestation_invalid_field", "attestation_invalid_field: statement has an unknown field comment"],
      ["signer names another key", { signer: { name: "Ada", publicKey: crypto.toBase64(other.publicKey) } }, "attestation_key_mismatch", "attestation_key_mismatch: signer.publicKey is not the signing key's"],
    ];
    for (const [what, over, code, message] of signing) {
      const e = throwsNamed(() => crypto.attestSignature(attestInput(over), signer.secretKey), "AttestationError", message, what);
      eq(e.code, code, `${what}: code`);
    }
    const forged = cat(signer.secretKey.slice(0, 32), other.publicKey);
    eq(throwsNamed(() => crypto.attestSignature(attestInput(), forged), "AttestationError",
      "attestation_key_mismatch: the secret key's public half does not match its seed", "mixed key halves").code,
    "attestation_key_mismatch", "mixed key halves: code");

    const att = a.attestation;
    const stWith = (over) => JSON.stringify({ ...att, statement: { ...att.statement, ...over } });
    const checks = [
      ["other key expected", a.attestationJson, { publicKey: other.publicKey }, "attestation_key_mismatch", "the attestation was signed by another key"],
      ["other content", a.attestationJson, { contentSha256: "cd".repeat(32) }, "attestation_content_mismatch", "the attestation is for other content"],
      ["statement changed", stWith({ signedAt: T0 + 1 }), {}, "attestation_bad_signature", "the signature does not match the statement"],
      ["signature flipped", JSON.stringify({ ...att, signature: flipB64(crypto, att.signature, 3) }), {}, "attestation_bad_signature", "the signature does not match the statement"],
      ["signer swapped", stWith({ signer: { ...att.statement.signer, publicKey: crypto.toBase64(other.publicKey) } }), {}, "attestation_bad_signature", "the signature does not match the statement"],
      ["version 2", JSON.stringify({ ...att, v: 2 }), {}, "attestation_unsupported_version", "only version 1 is known"],
      ["not JSON", "{\"v\":1,", {}, "attestation_malformed", "invalid JSON: EOF while parsing a value at line 1 column 7"],
      ["no signature", JSON.stringify({ v: 1, statement: att.statement }), {}, "attestation_malformed", "an attestation holds a statement and a signature"],
      ["short signature", JSON.stringify({ ...att, signature: "AAAA" }), {}, "attestation_malformed", "the signature must be 64 bytes in base64"],
      ["duplicate key", a.attestationJson.replace("\"v\":1}", "\"v\":1,\"v\":1}"), {}, "attestation_malformed", "invalid JSON: duplicate key"],
      ["non-integer signedAt", stWith({ signedAt: 1.25 }), {}, "attestation_non_integer", "signedAt must be a whole number"],
      ["bad mark", stWith({ marks: [{ ...mark, page: -1 }] }), {}, "attestation_invalid_mark", "marks[0].page must not be negative"],
    ];
    for (const [what, json, expected, code, message] of checks) {
      const r = crypto.verifyAttestation(json, expected);
      eq(JSON.stringify(r), JSON.stringify({ valid: false, code, message }), what);
    }
    for (const [json, message] of [
      ["[", "attestation_malformed: not valid JSON"],
      ["{\"v\":1,\"statement\":null,\"signature\":\"x\"}", "attestation_malformed: an attestation holds a statement and a signature"],
      [JSON.stringify({ ...att, v: 3 }), "attestation_unsupported_version: only version 1 is known"],
    ]) {
      const e = throwsNamed(() => crypto.parseAttestationJson(json), "AttestationError", message, json);
      eq(e.code, message.split(":")[0], `code of ${json}`);
    }
  }],

  ["activity status: constants, idle, seal and open", ({ crypto }) => {
    const c = crypto.activityStatusConstants();
    for (const k of ["ttlMs", "refreshMs", "idleAfterMs", "readerRefreshMs"]) eq(typeof c[k], "number", k);
    assert(c.refreshMs < c.ttlMs, "a status is refreshed before it lapses");
    const current = [
      ["online", T0, T0 + c.idleAfterMs - 1, "online"],
      ["online", T0, T0 + c.idleAfterMs, "away"],
      ["busy", T0, T0 + 10 * c.idleAfterMs, "busy"],
      ["offline", T0, T0, "offline"],
    ];
    for (const [chosen, last, now, want] of current) eq(crypto.activityStatusCurrent(chosen, last, now), want, `${chosen} after ${now - last} ms`);
    throwsWith(() => crypto.activityStatusCurrent("asleep", T0, T0), "activityStatusCurrent: unexpected state", "unknown state");
    throwsWith(() => crypto.activityStatusSeal("asleep", new Uint8Array(32), "me", T0), "activityStatusSeal: unexpected state", "seal of an unknown state");

    const key = crypto.generateVaultKey();
    const me = signingPair(crypto, "acct-me");
    const sealed = crypto.activityStatusSeal("busy", key, "fp-me", T0, me.secretKey);
    eq(typeof sealed, "string", "sealed status is a text");
    const o = crypto.activityStatusOpen(sealed, key, "fp-me", T0 + 1000, me.publicKey);
    eq(JSON.stringify(o), JSON.stringify({ state: "busy", sealedState: "busy", updatedAtMs: T0, expiresAtMs: T0 + c.ttlMs, verified: true, expired: false }), "opened");
    eq(crypto.activityStatusOpen(sealed, key, "fp-me", T0, signingPair(crypto, "x").publicKey).verified, false, "another signer does not verify");
    eq(crypto.activityStatusOpen(sealed, key, "fp-me", T0).verified, false, "no key, not verified");
    eq(crypto.activityStatusOpen(crypto.activityStatusSeal("online", key, "fp-me", T0), key, "fp-me", T0, me.publicKey).verified, false, "unsigned status is not verified");
    const late = crypto.activityStatusOpen(sealed, key, "fp-me", T0 + c.ttlMs, me.publicKey);
    eq(late.state, "offline", "a lapsed status reads offline");
    eq(late.expired, true, "and says so");
    throwsWith(() => crypto.activityStatusOpen(sealed, crypto.generateVaultKey(), "fp-me", T0), DECRYPT_FAILED, "other key");
    throwsWith(() => crypto.activityStatusOpen(sealed, key, "fp-you", T0), DECRYPT_FAILED, "other subject");
    throwsWith(() => crypto.activityStatusOpen("{}", key, "fp-me", T0), "invalid activity status", "not a sealed status");

    const due = [
      [null, null, "online", T0, true],
      [T0, "online", "online", T0 + c.refreshMs - 1, false],
      [T0, "online", "online", T0 + c.refreshMs, true],
      [T0, "online", "busy", T0 + 1, true],
    ];
    for (const [last, lastState, state, now, want] of due)
      eq(crypto.activityStatusWriteDue(last, lastState, state, now), want, `write due ${last} ${lastState}→${state} at ${now}`);
    throwsWith(() => crypto.activityStatusWriteDue(T0, "gone", "online", T0), "activityStatusWriteDue: unexpected state", "unknown last state");
  }],

  ["capability schemas: signing, canonical form, acceptance and rotation", ({ crypto, glue }) => {
    const owner = signingPair(crypto, "acct-owner");
    const schema = schemaFixture();
    const signed = crypto.capabilitySchemaSign(schema, owner.secretKey);
    eq(signed.signerPublicKey, crypto.toBase64(owner.publicKey), "signer");
    assert(crypto.capabilitySchemaVerify(signed, owner.publicKey), "verifies under the owner's key");
    assert(crypto.capabilitySchemaVerify(JSON.stringify(signed)), "and as text");
    assert(!crypto.capabilitySchemaVerify(signed, signingPair(crypto, "x").publicKey), "not under another key");
    const tampered = { ...signed, schema: { ...signed.schema, roles: { ...signed.schema.roles, viewer: ["read", "write"] } } };
    assert(!crypto.capabilitySchemaVerify(tampered, owner.publicKey), "a changed schema does not verify");
    assert(!crypto.capabilitySchemaVerify("{", owner.publicKey), "malformed does not verify");

    const bytes = crypto.capabilitySchemaCanonicalBytes(schema);
    const text = glue.utf8Decode(bytes);
    eq(text, JSON.stringify(signed.schema), "signed schema is the canonical one");
    const shuffled = { roles: { viewer: ["read"], editor: ["write", "read"], owner: ["comment", "read", "write"] },
      capabilities: { comment: { carriesKey: false }, write: { carriesKey: true }, read: { carriesKey: true } },
      expiresAt: schema.expiresAt, issuedAt: schema.issuedAt, version: 2, scopeId: "scope-1", v: 1 };
    eq(glue.utf8Decode(crypto.capabilitySchemaCanonicalBytes(shuffled)), text, "stable over key and role-list order");
    eq(crypto.capabilitySchemaCanonicalHash(signed), crypto.sha256Hex(bytes), "hash of the canonical bytes");

    eq(JSON.stringify(crypto.capabilitySchemaCapabilitiesFor(schema, "owner")), '["comment","read","write"]', "owner's capabilities");
    eq(JSON.stringify(crypto.capabilitySchemaCapabilitiesFor(schema, "guest")), "[]", "unknown role");
    assert(crypto.capabilityCarriesKey(schema, "read") && !crypto.capabilityCarriesKey(schema, "comment") &&
      !crypto.capabilityCarriesKey(schema, "nothing"), "which capabilities carry a key");
    for (const [now, want] of [[T0 - 1000, true], [T0 - 3600000, false], [T0 + 24 * HOUR - 1, true], [T0 + 24 * HOUR, false]])
      eq(crypto.capabilitySchemaIsFresh(schema, now), want, `fresh at ${now - T0}`);

    const accept = [
      ["no current schema", schemaFixture(), null, true],
      ["higher version", schemaFixture({ version: 3 }), schema, true],
      ["lower version", schemaFixture({ version: 1 }), schema, false],
      ["same schema again", shuffled, signed, true],
      ["another schema under the same version", schemaFixture({ expiresAt: T0 + 48 * HOUR }), schema, false],
      ["another scope", schemaFixture({ scopeId: "scope-2", version: 9 }), schema, false],
    ];
    for (const [what, candidate, current, want] of accept) eq(crypto.capabilitySchemaAcceptOver(candidate, current), want, what);

    const rotation = [
      ["keyed capability taken away", schemaFixture({ roles: { ...schema.roles, viewer: [] } }), true],
      ["role removed", schemaFixture({ roles: { owner: schema.roles.owner, editor: schema.roles.editor } }), true],
      ["capability no longer keyed", schemaFixture({ capabilities: { ...schema.capabilities, write: { carriesKey: false } } }), true],
      ["unkeyed capability taken away", schemaFixture({ roles: { ...schema.roles, owner: ["read", "write"] } }), false],
      ["capability granted", schemaFixture({ roles: { ...schema.roles, viewer: ["comment", "read"] } }), false],
    ];
    for (const [what, next, want] of rotation) eq(crypto.capabilitySchemaRevocationRequiresRotation(schema, next), want, what);

    const invalid = [
      [{ ...schema, roles: { viewer: ["admin"] } }, "invalid capability schema: role viewer names an unknown capability"],
      [{ ...schema, roles: { viewer: ["read", "read"] } }, "invalid capability schema: role viewer lists a capability twice"],
      [{ ...schema, version: 1.5 }, "invalid capability schema: version must be a whole number"],
      [{ ...schema, expiresAt: schema.issuedAt }, "invalid capability schema: expiresAt must follow issuedAt"],
      [{ ...schema, v: 2 }, "invalid capability schema: unsupported version"],
      [{ ...schema, owner: "me" }, "invalid capability schema: unknown field owner"],
    ];
    for (const [s, message] of invalid) throwsWith(() => crypto.capabilitySchemaSign(s, owner.secretKey), message, message);
  }],

  ["index records, snapshot wire ids and the domain labels", ({ crypto, vectors, oracle }) => {
    const key = crypto.generateVaultKey();
    const sealed = crypto.indexRecordSeal('{"title":"Grüße"}', key, "rec-1");
    eq(crypto.indexRecordOpen(sealed, key, "rec-1"), '{"title":"Grüße"}', "round trip");
    for (const [what, fn] of [
      ["other record id", () => crypto.indexRecordOpen(sealed, key, "rec-2")],
      ["other key", () => crypto.indexRecordOpen(sealed, crypto.generateVaultKey(), "rec-1")],
      ["plain sealed value", () => crypto.indexRecordOpen(crypto.encrypt('{"title":"x"}', key), key, "rec-1")],
      ["index record opened as plain", () => crypto.decrypt(sealed, key)],
      ["activity status opened as an index record", () => crypto.indexRecordOpen(JSON.parse(crypto.activityStatusSeal("online", key, "rec-1", T0)), key, "rec-1")],
    ]) throwsWith(fn, DECRYPT_FAILED, what);

    const hash = "sha256:" + "0f".repeat(32);
    const id = crypto.snapshotContentWireId(key, hash);
    assert(/^[0-9a-f]{64}$/.test(id), `wire id ${id}`);
    eq(crypto.snapshotContentWireId(key, hash), id, "deterministic");
    assert(crypto.snapshotContentWireId(crypto.generateVaultKey(), hash) !== id, "keyed");
    assert(crypto.snapshotContentWireId(key, hash + "0") !== id, "per content");
    if (oracle) {
      const macKey = vectors.call("hkdf", key, utf8("ferngrove-snapshot-content-v1"), utf8("wire id"), 32);
      eq(id, toHex(oracle.crypto_auth_hmacsha256(utf8(hash), macKey)), "HMAC-SHA256 under the HKDF key, by libsodium-wrappers");
    }

    for (const [name, len] of [["DOMAIN_MESSAGING", 22], ["DOMAIN_INDEX_RECORD", 25], ["DOMAIN_RECOVERY_KEY", 25], ["DOMAIN_DEVICE_KEY_EXCHANGE", 32]])
      eq(crypto[name].length, len, `${name} length`);
    assert(/^\d+\.\d+\.\d+$/.test(crypto.version()), "version");
  }],

  ["links family leaves no secret in linear memory", ({ crypto, engine, glue }) => {
    const { owner, visitor, linkId, expiresAt, link } = connectFixture(crypto);
    const marker = "marker-4f2a81-introduction-that-must-not-linger";
    const intro = crypto.connectSealIntro(marker, visitor.secretKey, link.card, link.fragment, linkId, expiresAt, T0);
    crypto.connectOpenIntro(intro, owner.secretKey, visitor.publicKey, T0, T0);
    const key = crypto.generateVaultKey();
    crypto.indexRecordOpen(crypto.indexRecordSeal(marker, key, "r"), key, "r");
    crypto.activityStatusOpen(crypto.activityStatusSeal("online", key, marker, T0), key, marker, T0);
    const mem = new Uint8Array(engine.exports.memory.buffer);
    for (const [what, needle] of [["plaintext", glue.utf8Encode(marker)], ["link secret", fromB64Url(crypto, link.fragment)],
      ["owner secret key", owner.secretKey], ["visitor secret key", visitor.secretKey]])
      assert(!contains(mem, needle), `${what} wiped from linear memory`);
  }],
];
