// Connect links, capability schemas, attestations, activity status, index
// records and snapshot identity.
import type { Arg, EngineCalls } from "../glue/engine.js";
import { utf8Encode } from "../glue/engine.js";
import { expectString, expectText, expectBytes, expectNumber, expectObject, isSealedValue, checkSealed, sealedArg } from "./checks.js";
import type { SealedValue } from "./types.js";

export class ConnectLinkError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "ConnectLinkError";
  }
}

// The code is the message's leading word when it names an attestation
// failure ("attestation_bad_signature: ..."), else "attestation_failed".
export class AttestationError extends Error {
  readonly code: string;
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "AttestationError";
    this.code = attestationCode(message) ?? "attestation_failed";
  }
}
function attestationCode(message: string): string | undefined {
  const word = /^[A-Za-z0-9_]+/.exec(message)?.[0];
  return word !== undefined && word.startsWith("attestation_") ? word : undefined;
}

export interface ConnectLink {
  fragment: string;
  card: SealedValue;
}
export interface ConnectCard {
  messagingPublicKey: Uint8Array;
  signingPublicKey: Uint8Array;
  displayName?: string;
}
export interface ConnectIntro {
  v: 1;
  kind: "connect-intro";
  linkId: string;
  expiresAt: number;
  salt: string;
  nonce: string;
  ciphertext: string;
}
export interface OpenedConnectIntro {
  plaintext: Uint8Array;
  linkId: string;
  expiresAt: number;
}

export interface SignatureMark {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  kind: "typed" | "drawn";
}
export interface AttestationStatement {
  kind: "signature";
  fileId: string;
  contentSha256: string;
  signedAt: number;
  signer: { name: string; publicKey: string };
  marks: SignatureMark[];
}
export interface ParsedAttestation {
  v: 1;
  statement: AttestationStatement;
  signature: string;
}
export interface Attestation {
  attestationJson: string;
  statementSha256: string;
  attestation: ParsedAttestation;
}
export type AttestationCheck =
  | { valid: true; verified: AttestationStatement }
  | { valid: false; code: string; message: string };

export const ACTIVITY_STATES = ["online", "away", "busy", "offline"] as const;
export type ActivityState = (typeof ACTIVITY_STATES)[number];
export interface ActivityStatusConstants {
  ttlMs: number;
  refreshMs: number;
  idleAfterMs: number;
  readerRefreshMs: number;
}
export interface OpenedActivityStatus {
  state: ActivityState;
  sealedState: ActivityState;
  updatedAtMs: number;
  expiresAtMs: number;
  verified: boolean;
  expired: boolean;
}

export interface CapabilitySchema {
  v: 1;
  scopeId: string;
  version: number;
  issuedAt: number;
  expiresAt: number;
  capabilities: Record<string, { carriesKey: boolean }>;
  roles: Record<string, string[]>;
}
export interface SignedCapabilitySchema {
  schema: CapabilitySchema;
  signature: string;
  signerPublicKey: string;
}

const isState = (v: unknown): v is ActivityState => typeof v === "string" && (ACTIVITY_STATES as readonly string[]).includes(v);

function isLinkIntroShape(v: unknown): v is ConnectIntro {
  const o = v as ConnectIntro;
  return (
    typeof o === "object" && o !== null && o.v === 1 && o.kind === "connect-intro" &&
    typeof o.linkId === "string" && typeof o.expiresAt === "number" &&
    typeof o.salt === "string" && typeof o.nonce === "string" && typeof o.ciphertext === "string"
  );
}

// Only plain errors and texts are translated; anything else passes through.
function translate<E extends Error>(e: unknown, make: (message: string, cause: unknown) => E): unknown {
  if (e instanceof Error && e.constructor === Error) return make(e.message, e);
  if (typeof e === "string") return make(e, e);
  return e;
}

export function createLinkCrypto(engine: EngineCalls) {
  const call = (op: string, ...args: Arg[]) => engine.call(op, ...args);
  const unexpected = (op: string) => new Error(`WASM boundary: ${op} returned an unexpected shape`);
  const b64 = (s: unknown, op: string): Uint8Array => {
    if (typeof s !== "string") throw unexpected(op);
    const r = call("fromBase64", s);
    if (!(r instanceof Uint8Array)) throw unexpected(op);
    return r;
  };
  const jsonText = (name: string, v: unknown): string =>
    typeof v === "string" ? v : JSON.stringify(expectObject(name, v));
  const bool = (op: string, r: unknown): boolean => {
    if (typeof r !== "boolean") throw unexpected(op);
    return r;
  };

  const staged = <T>(stage: string, fn: () => T): T => {
    try {
      return fn();
    } catch (e) {
      throw translate(e, (m, c) => new ConnectLinkError(`${stage}: ${m}`, { cause: c }));
    }
  };
  const cardArgs = (value: unknown): [number, string, string] => {
    let card = value;
    if (typeof card === "string") {
      try {
        card = JSON.parse(card);
      } catch {
        throw new Error("invalid connect card");
      }
    }
    if (!isSealedValue(card)) throw new Error("invalid connect card");
    return [card.v, card.nonce, card.ciphertext];
  };
  const fragmentArg = (fragment: unknown): string => {
    if (typeof fragment !== "string") throw new Error("invalid connect link fragment");
    return fragment;
  };
  const plaintextBytes = (p: unknown): Uint8Array =>
    typeof p === "string" ? utf8Encode(p) : expectBytes("plaintext", p);

  const attested = <T>(fn: () => T): T => {
    try {
      return fn();
    } catch (e) {
      throw translate(e, (m, c) => new AttestationError(m, { cause: c }));
    }
  };

  const constants = call("constants") as Record<string, string>;

  function activityStatusConstants(): ActivityStatusConstants {
    const r = call("activityStatusConstants") as Record<string, unknown>;
    for (const k of ["ttlMs", "refreshMs", "idleAfterMs", "readerRefreshMs"])
      if (typeof r?.[k] !== "number") throw new Error(`activityStatusConstants: missing ${k}`);
    return r as unknown as ActivityStatusConstants;
  }
  const state = (op: string, v: unknown): ActivityState => {
    if (!isState(v)) throw new Error(`${op}: unexpected state`);
    return v;
  };

  return {
    DOMAIN_MESSAGING: constants.DOMAIN_MESSAGING,
    DOMAIN_INDEX_RECORD: constants.DOMAIN_INDEX_RECORD,
    DOMAIN_RECOVERY_KEY: constants.DOMAIN_RECOVERY_KEY,
    DOMAIN_DEVICE_KEY_EXCHANGE: constants.DOMAIN_DEVICE_KEY_EXCHANGE,

    // ---- connect links ----
    connectNewLinkId: (): string => {
      const r = call("connectNewLinkId");
      if (typeof r !== "string") throw unexpected("connectNewLinkId");
      return r;
    },
    connectCreateLink: (ownerMessagingSecretKey: Uint8Array, ownerSigningPublicKey: Uint8Array,
      displayName: string | null | undefined, linkId: string, expiresAt: number): ConnectLink => {
      expectBytes("ownerMessagingSecretKey", ownerMessagingSecretKey, 32);
      expectBytes("ownerSigningPublicKey", ownerSigningPublicKey, 32);
      const name = displayName === null || displayName === undefined || displayName === "" ? null : expectString("displayName", displayName);
      expectString("linkId", linkId);
      expectNumber("expiresAt", expiresAt);
      const r = staged("Connect link could not be made", () =>
        call("connectCreateLink", ownerMessagingSecretKey, ownerSigningPublicKey, name, linkId, expiresAt)) as ConnectLink;
      if (typeof r?.fragment !== "string" || r.fragment.length !== 43) throw unexpected("connectCreateLink");
      checkSealed("connectCreateLink result", r.card);
      return { fragment: r.fragment, card: r.card };
    },
    connectOpenCard: (card: unknown, fragment: string, linkId: string, expiresAt: number, now: number): ConnectCard => {
      expectNumber("expiresAt", expiresAt);
      expectNumber("now", now);
      const r = staged("Connect card refused", () =>
        call("connectOpenCard", ...cardArgs(card), fragmentArg(fragment), expectString("linkId", linkId), expiresAt, now)) as
        Record<string, unknown>;
      const out: ConnectCard = {
        messagingPublicKey: b64(r?.messagingPublicKey, "connectOpenCard"),
        signingPublicKey: b64(r?.signingPublicKey, "connectOpenCard"),
      };
      if (r.displayName !== undefined) {
        if (typeof r.displayName !== "string") throw unexpected("connectOpenCard");
        out.displayName = r.displayName;
      }
      return out;
    },
    connectSealIntro: (plaintext: Uint8Array | string, visitorMessagingSecretKey: Uint8Array, card: unknown,
      fragment: string, linkId: string, expiresAt: number, now: number): ConnectIntro => {
      const pt = plaintextBytes(plaintext);
      expectBytes("visitorMessagingSecretKey", visitorMessagingSecretKey, 32);
      expectNumber("expiresAt", expiresAt);
      expectNumber("now", now);
      const r = staged("Connect introduction could not be sealed", () =>
        call("connectSealIntro", pt, visitorMessagingSecretKey, ...cardArgs(card), fragmentArg(fragment),
          expectString("linkId", linkId), expiresAt, now));
      if (!isLinkIntroShape(r)) throw unexpected("connectSealIntro");
      return r;
    },
    connectOpenIntro: (intro: unknown, ownerMessagingSecretKey: Uint8Array, visitorMessagingPublicKey: Uint8Array,
      filedAt: number, now: number): OpenedConnectIntro => {
      expectBytes("ownerMessagingSecretKey", ownerMessagingSecretKey, 32);
      expectBytes("visitorMessagingPublicKey", visitorMessagingPublicKey, 32);
      expectNumber("filedAt", filedAt);
      expectNumber("now", now);
      const r = staged("Connect introduction refused", () => {
        let value = intro;
        if (typeof value === "string") {
          try {
            value = JSON.parse(value);
          } catch {
            throw new Error("invalid connect introduction");
          }
        }
        if (!isLinkIntroShape(value)) throw new Error("invalid connect introduction");
        intro = value;
        return call("connectOpenIntro", JSON.stringify(intro), ownerMessagingSecretKey, visitorMessagingPublicKey, filedAt, now);
      }) as Record<string, unknown>;
      if (typeof r?.linkId !== "string" || typeof r.expiresAt !== "number") throw unexpected("connectOpenIntro");
      return { plaintext: b64(r.plaintext, "connectOpenIntro"), linkId: r.linkId, expiresAt: r.expiresAt };
    },
    connectIsLinkIntro: (value: unknown): value is ConnectIntro =>
      isLinkIntroShape(value) && call("connectIsLinkIntro", JSON.stringify(value)) === true,
    connectComparisonCode: (a: Uint8Array, b: Uint8Array): string => {
      expectBytes("a", a);
      expectBytes("b", b);
      const r = staged("Comparison code could not be computed", () => call("connectComparisonCode", a, b));
      if (typeof r !== "string") throw unexpected("connectComparisonCode");
      return r;
    },

    // ---- signature attestations ----
    attestSignature: (input: Omit<AttestationStatement, "kind" | "signer"> & { kind?: "signature"; signer: { name: string; publicKey?: string } },
      signingSecretKey: Uint8Array): Attestation => {
      expectObject("input", input);
      expectBytes("signingSecretKey", signingSecretKey, 64);
      const r = attested(() => call("attestSignature", JSON.stringify(input), signingSecretKey)) as Attestation;
      if (typeof r?.attestationJson !== "string" || typeof r.statementSha256 !== "string" || typeof r.attestation !== "object")
        throw unexpected("attestSignature");
      return r;
    },
    attestationStatementCanonicalJson: (statement: AttestationStatement | string): string => {
      const text = jsonText("statement", statement);
      const r = attested(() => call("attestationStatementCanonicalJson", text));
      if (typeof r !== "string") throw unexpected("attestationStatementCanonicalJson");
      return r;
    },
    verifyAttestation: (attestation: string | ParsedAttestation,
      expected: { contentSha256?: string; publicKey?: Uint8Array } = {}): AttestationCheck => {
      const text = jsonText("attestation", attestation);
      const e = expectObject("expected", expected);
      const content = e.contentSha256 === undefined ? null : expectString("contentSha256", e.contentSha256);
      const key = e.publicKey === undefined ? null : expectBytes("publicKey", e.publicKey, 32);
      let r: Record<string, unknown>;
      try {
        r = call("verifyAttestation", text, content, key) as Record<string, unknown>;
      } catch (err) {
        const t = translate(err, (m, c) => new AttestationError(m, { cause: c }));
        if (!(t instanceof AttestationError)) throw t;
        return { valid: false, code: t.code, message: t.message };
      }
      if (r?.valid === true) return { valid: true, verified: r.verified as AttestationStatement };
      return {
        valid: false,
        code: typeof r?.code === "string" && r.code !== "" ? r.code : "attestation_invalid",
        message: typeof r?.message === "string" && r.message !== "" ? r.message : "attestation is not valid",
      };
    },
    parseAttestationJson: (json: string): ParsedAttestation => {
      let o: unknown;
      try {
        o = JSON.parse(expectText("json", json));
      } catch (e) {
        if (e instanceof Error && e.message.startsWith("WASM boundary")) throw e;
        throw new AttestationError("attestation_malformed: not valid JSON");
      }
      const a = o as Partial<ParsedAttestation>;
      if (typeof a !== "object" || a === null || Array.isArray(a) || typeof a.statement !== "object" || a.statement === null ||
        typeof a.signature !== "string")
        throw new AttestationError("attestation_malformed: an attestation holds a statement and a signature");
      if (a.v !== 1) throw new AttestationError("attestation_unsupported_version: only version 1 is known");
      return a as ParsedAttestation;
    },

    // ---- activity status ----
    activityStatusConstants,
    activityStatusCurrent: (chosen: ActivityState, lastActiveAtMs: number, nowMs: number): ActivityState => {
      state("activityStatusCurrent", chosen);
      return state("activityStatusCurrent",
        call("activityStatusCurrent", chosen, expectNumber("lastActiveAtMs", lastActiveAtMs), expectNumber("nowMs", nowMs)));
    },
    activityStatusSeal: (s: ActivityState, key: Uint8Array, subjectId: string, nowMs: number,
      signingSecretKey?: Uint8Array | null): string => {
      state("activityStatusSeal", s);
      const sk = signingSecretKey === undefined || signingSecretKey === null ? null : expectBytes("signingSecretKey", signingSecretKey, 64);
      const r = call("activityStatusSeal", s, expectBytes("key", key, 32), expectString("subjectId", subjectId),
        expectNumber("nowMs", nowMs), sk);
      if (typeof r !== "string") throw new Error("activityStatusSeal: expected a string");
      return r;
    },
    activityStatusOpen: (sealed: string, key: Uint8Array, subjectId: string, nowMs: number,
      signingPublicKey?: Uint8Array | null): OpenedActivityStatus => {
      const pk = signingPublicKey === undefined || signingPublicKey === null ? null : expectBytes("signingPublicKey", signingPublicKey, 32);
      const r = call("activityStatusOpen", expectString("sealed", sealed), expectBytes("key", key, 32),
        expectString("subjectId", subjectId), expectNumber("nowMs", nowMs), pk) as Record<string, unknown>;
      if (typeof r?.expiresAtMs !== "number" || typeof r.verified !== "boolean")
        throw new Error("activityStatusOpen: unexpected result");
      state("activityStatusOpen", r.state);
      state("activityStatusOpen", r.sealedState);
      return r as unknown as OpenedActivityStatus;
    },
    activityStatusWriteDue: (lastWrittenAtMs: number | null | undefined, lastState: ActivityState | null | undefined,
      s: ActivityState, nowMs: number): boolean => {
      const never = lastWrittenAtMs === null || lastWrittenAtMs === undefined;
      if (!never) expectNumber("lastWrittenAtMs", lastWrittenAtMs);
      if (lastState !== null && lastState !== undefined) state("activityStatusWriteDue", lastState);
      state("activityStatusWriteDue", s);
      return bool("activityStatusWriteDue", call("activityStatusWriteDue", never ? -1 : lastWrittenAtMs,
        lastState ?? null, s, expectNumber("nowMs", nowMs)));
    },

    // ---- capability schemas ----
    capabilitySchemaSign: (schema: CapabilitySchema | string, signingSecretKey: Uint8Array): SignedCapabilitySchema => {
      const r = call("capabilitySchemaSign", jsonText("schema", schema), expectBytes("signingSecretKey", signingSecretKey, 64)) as
        SignedCapabilitySchema;
      if (typeof r?.signature !== "string" || typeof r.signerPublicKey !== "string" || typeof r.schema !== "object")
        throw unexpected("capabilitySchemaSign");
      return r;
    },
    capabilitySchemaVerify: (signed: SignedCapabilitySchema | string, trustedPublicKey?: Uint8Array | null): boolean =>
      bool("capabilitySchemaVerify", call("capabilitySchemaVerify", jsonText("signed", signed),
        trustedPublicKey === undefined || trustedPublicKey === null ? null : expectBytes("trustedPublicKey", trustedPublicKey, 32))),
    capabilitySchemaCanonicalBytes: (schema: CapabilitySchema | SignedCapabilitySchema | string): Uint8Array => {
      const r = call("capabilitySchemaCanonicalBytes", jsonText("schema", schema));
      if (!(r instanceof Uint8Array)) throw unexpected("capabilitySchemaCanonicalBytes");
      return r;
    },
    capabilitySchemaCanonicalHash: (schema: CapabilitySchema | SignedCapabilitySchema | string): string => {
      const r = call("capabilitySchemaCanonicalHash", jsonText("schema", schema));
      if (typeof r !== "string") throw unexpected("capabilitySchemaCanonicalHash");
      return r;
    },
    capabilitySchemaAcceptOver: (candidate: CapabilitySchema | SignedCapabilitySchema | string,
      current?: CapabilitySchema | SignedCapabilitySchema | string | null): boolean =>
      bool("capabilitySchemaAcceptOver", call("capabilitySchemaAcceptOver", jsonText("candidate", candidate),
        current === undefined || current === null ? null : jsonText("current", current))),
    capabilitySchemaCapabilitiesFor: (schema: CapabilitySchema | SignedCapabilitySchema | string, role: string): string[] => {
      const r = call("capabilitySchemaCapabilitiesFor", jsonText("schema", schema), expectString("role", role));
      if (!Array.isArray(r) || !r.every((c) => typeof c === "string")) throw unexpected("capabilitySchemaCapabilitiesFor");
      return r;
    },
    capabilitySchemaIsFresh: (schema: CapabilitySchema | SignedCapabilitySchema | string, nowMs: number): boolean =>
      bool("capabilitySchemaIsFresh", call("capabilitySchemaIsFresh", jsonText("schema", schema), expectNumber("nowMs", nowMs))),
    capabilitySchemaRevocationRequiresRotation: (previous: CapabilitySchema | SignedCapabilitySchema | string,
      next: CapabilitySchema | SignedCapabilitySchema | string): boolean =>
      bool("capabilitySchemaRevocationRequiresRotation",
        call("capabilitySchemaRevocationRequiresRotation", jsonText("previous", previous), jsonText("next", next))),
    capabilityCarriesKey: (schema: CapabilitySchema | SignedCapabilitySchema | string, capability: string): boolean =>
      bool("capabilityCarriesKey", call("capabilityCarriesKey", jsonText("schema", schema), expectString("capability", capability))),

    // ---- index records and snapshot identity ----
    indexRecordSeal: (plaintext: string, key: Uint8Array, recordId: string): SealedValue =>
      checkSealed("indexRecordSeal result",
        call("indexRecordSeal", expectText("plaintext", plaintext), expectBytes("key", key, 32), expectString("recordId", recordId))),
    indexRecordOpen: (sealed: SealedValue, key: Uint8Array, recordId: string): string => {
      const s = sealedArg("sealed", sealed);
      const r = call("indexRecordOpen", s.v, s.nonce, s.ciphertext, expectBytes("key", key, 32), expectString("recordId", recordId));
      if (typeof r !== "string") throw unexpected("indexRecordOpen");
      return r;
    },
    snapshotContentWireId: (key: Uint8Array, canonicalHash: string): string => {
      const r = call("snapshotContentWireId", expectBytes("key", key, 32), expectString("canonicalHash", canonicalHash));
      if (typeof r !== "string") throw unexpected("snapshotContentWireId");
      return r;
    },
  };
}
