// The crypto wrapper: checks arguments and results at the engine boundary,
// turns engine failures into named errors, and adds the few operations that
// are plain compositions of engine calls.
import type { Arg, EngineCalls } from "../glue/engine.js";
import {
  typeName, jsonOf, expectString, expectText, expectBytes, expectNumber, expectObject, expectArray, isSealedValue, checkSealed, sealedArg, isSealedBoxValue,
} from "./checks.js";
import { createRoomCrypto } from "./rooms.js";
import { createLinkCrypto } from "./links.js";
import type { SealedValue, SealedBox } from "./types.js";
export * from "./rooms.js";
export * from "./links.js";
export type { SealedValue, SealedBox } from "./types.js";

export interface KeyPair {
  publicKey: Uint8Array;
  secretKey: Uint8Array;
}
export interface RecoveryKey {
  words: string[];
  key: Uint8Array;
}
export interface KdfParams {
  memory: number;
  iterations: number;
  parallelism: number;
}
export interface ScopeKeyContext {
  groupId: string;
  keyId: string;
  groupEpoch: number;
}
export interface DeviceMessageIds {
  senderDeviceId: string;
  recipientDeviceId: string;
  messageId: string;
}
export interface VaultRewrapRecord {
  wrappedVaultKey: string;
  kdfSalt: string;
  kdfParams: unknown;
  kdfVersion: number;
  wrappedVaultKeyRecovery?: string | null;
  vaultProofPublicKey?: string | null;
}

export class ClipOpenError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "ClipOpenError";
  }
}
export class DeviceChannelOpenError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "DeviceChannelOpenError";
  }
}

// Takes the loaded engine, or in tests any object answering `call`.
export function createCrypto(engine: EngineCalls) {
  const call = (op: string, ...args: Arg[]) => engine.call(op, ...args);
  const bytes = (op: string, ...args: Arg[]): Uint8Array => {
    const r = call(op, ...args);
    if (!(r instanceof Uint8Array)) throw new Error(`WASM boundary: ${op} returned an unexpected shape`);
    return r;
  };
  const text = (op: string, ...args: Arg[]): string => {
    const r = call(op, ...args);
    if (typeof r !== "string") throw new Error(`WASM boundary: ${op} returned an unexpected shape`);
    return r;
  };
  const keyPair = (op: string, r: unknown): KeyPair => {
    const o = r as { publicKey?: unknown; secretKey?: unknown };
    if (typeof o?.publicKey !== "string" || typeof o?.secretKey !== "string")
      throw new Error(`WASM boundary: ${op} returned an unexpected shape`);
    return { publicKey: fromBase64(o.publicKey), secretKey: fromBase64(o.secretKey) };
  };
  const recovery = (op: string, r: unknown): RecoveryKey => {
    const o = r as { words?: unknown; key?: unknown };
    if (typeof o?.words !== "string" || typeof o?.key !== "string")
      throw new Error(`WASM boundary: ${op} returned an unexpected shape`);
    return { words: o.words.split(" "), key: fromBase64(o.key) };
  };
  const secret32 = (v: unknown, message: string): Uint8Array => {
    if (!(v instanceof Uint8Array) || v.length !== 32) throw new Error(message);
    return v;
  };

  const constants = call("constants") as Record<string, number | string>;

  function toBase64(b: Uint8Array): string {
    return text("toBase64", expectBytes("bytes", b));
  }
  function fromBase64(s: string): Uint8Array {
    return bytes("fromBase64", expectText("text", s));
  }
  function sha256Hex(b: Uint8Array): string {
    const d = bytes("sha256", expectBytes("bytes", b));
    let hex = "";
    for (const x of d) hex += x.toString(16).padStart(2, "0");
    return hex;
  }
  function sha256(b: Uint8Array): Uint8Array {
    return bytes("sha256", b);
  }

  function encrypt(plaintext: string, key: Uint8Array): SealedValue {
    return checkSealed("encrypt result", call("encrypt", expectText("plaintext", plaintext), expectBytes("key", key, 32)));
  }
  function decrypt(sealed: SealedValue, key: Uint8Array): string {
    const s = sealedArg("sealed", sealed);
    return text("decrypt", s.v, s.nonce, s.ciphertext, expectBytes("key", key, 32));
  }

  // Blobs under one key opened in one engine call; a blob that does not
  // open answers null in its place.
  function decryptBlobs(sealed: readonly Uint8Array[], key: Uint8Array): (Uint8Array | null)[] {
    let size = 0;
    sealed.forEach((b, i) => { size += 4 + expectBytes(`sealed[${i}]`, b).length; });
    const packed = new Uint8Array(size);
    const view = new DataView(packed.buffer);
    let at = 0;
    for (const b of sealed) {
      view.setUint32(at, b.length);
      packed.set(b, at + 4);
      at += 4 + b.length;
    }
    const out = bytes("decryptBlobs", packed, expectBytes("key", key, 32));
    const answers: (Uint8Array | null)[] = [];
    const read = new DataView(out.buffer, out.byteOffset, out.byteLength);
    for (at = 0; at < out.length;) {
      if (out.length - at < 5) throw new Error("WASM boundary: decryptBlobs returned an unexpected shape");
      const n = read.getUint32(at + 1);
      answers.push(out[at] === 1 ? out.subarray(at + 5, at + 5 + n) : null);
      at += 5 + n;
    }
    if (answers.length !== sealed.length || at !== out.length) throw new Error("WASM boundary: decryptBlobs returned an unexpected shape");
    return answers;
  }

  const DEFAULT_KDF_PARAMS: KdfParams = {
    memory: constants.DEFAULT_KDF_MEMORY as number,
    iterations: constants.DEFAULT_KDF_ITERATIONS as number,
    parallelism: constants.DEFAULT_KDF_PARALLELISM as number,
  };

  function deriveAccountKey(
    password: string,
    salt: Uint8Array,
    memory = DEFAULT_KDF_PARAMS.memory,
    iterations = DEFAULT_KDF_PARAMS.iterations,
    parallelism = DEFAULT_KDF_PARAMS.parallelism,
  ): Uint8Array {
    expectString("password", password);
    expectBytes("salt", salt, 16);
    for (const [n, v] of [["memory", memory], ["iterations", iterations], ["parallelism", parallelism]] as const) {
      expectNumber(n, v);
      // Out-of-range values reach the engine as 0 and fail its bounds check.
    }
    const u32 = (v: number) => (Number.isInteger(v) && v >= 0 && v <= 0xffffffff ? v >>> 0 : 0) | 0;
    return bytes("deriveAccountKey", password, salt, u32(memory), u32(iterations), u32(parallelism));
  }

  function recoveryKeyFromWords(words: string[] | string): RecoveryKey {
    const phrase = Array.isArray(words) ? words.join(" ") : expectText("words", words);
    return recovery("recoveryKeyFromWords", call("recoveryKeyFromWords", phrase.trim().toLowerCase()));
  }

  const VAULT_PROOF_VERSION = constants.VAULT_PROOF_VERSION as string;

  function buildVaultProofPayload(purpose: string, challenge: string, accountId: string, subject: string): string {
    return [VAULT_PROOF_VERSION, purpose, challenge, accountId, subject].join("\n");
  }

  function vaultRewrapSubject(record: VaultRewrapRecord): string {
    const enc = (s: string) => {
      const out: number[] = [];
      for (const b of new TextEncoderLike().encode(s)) out.push(b);
      return new Uint8Array(out);
    };
    const parts = [
      enc(expectText("wrappedVaultKey", record.wrappedVaultKey)),
      fromBase64(expectText("kdfSalt", record.kdfSalt)),
      enc(JSON.stringify(record.kdfParams)),
      enc(String(expectNumber("kdfVersion", record.kdfVersion))),
      enc(record.wrappedVaultKeyRecovery ?? ""),
      record.vaultProofPublicKey ? fromBase64(record.vaultProofPublicKey) : new Uint8Array(0),
    ];
    let total = 0;
    for (const p of parts) total += 4 + p.length;
    const buf = new Uint8Array(total);
    let o = 0;
    for (const p of parts) {
      buf[o] = p.length >>> 24;
      buf[o + 1] = (p.length >>> 16) & 255;
      buf[o + 2] = (p.length >>> 8) & 255;
      buf[o + 3] = p.length & 255;
      buf.set(p, o + 4);
      o += 4 + p.length;
    }
    return toBase64(sha256(buf));
  }

  function boxArgs(box: SealedBox) {
    return [box.v, box.epk, box.salt, box.payload.v, box.payload.nonce, box.payload.ciphertext] as const;
  }
  function deviceIds(ids: DeviceMessageIds) {
    const o = expectObject("ids", ids);
    return [
      expectString("senderDeviceId", o.senderDeviceId),
      expectString("recipientDeviceId", o.recipientDeviceId),
      expectString("messageId", o.messageId),
    ] as const;
  }
  const namedError = <E extends Error>(make: (m: string, c: unknown) => E, e: unknown): unknown => {
    if (e instanceof Error && e.constructor === Error) return make(e.message, e);
    if (typeof e === "string") return make(e, e);
    return e;
  };

  return {
    DEFAULT_KDF_PARAMS,
    DOMAIN_COLLAB_GROUP: constants.DOMAIN_COLLAB_GROUP as string,
    VAULT_PROOF_VERSION,
    constants,
    version: () => text("version"),
    toBase64,
    fromBase64,
    sha256Hex,

    encrypt,
    decrypt,
    encryptJSON: (value: unknown, key: Uint8Array) => encrypt(JSON.stringify(value), key),
    decryptJSON: <T = unknown>(sealed: SealedValue, key: Uint8Array): T => JSON.parse(decrypt(sealed, key)) as T,
    encryptBlob: (plaintext: Uint8Array, key: Uint8Array) =>
      bytes("encryptBlob", expectBytes("plaintext", plaintext), expectBytes("key", key, 32)),
    decryptBlob: (sealed: Uint8Array, key: Uint8Array) =>
      bytes("decryptBlob", expectBytes("sealed", sealed), expectBytes("key", key, 32)),
    decryptBlobs,

    generateSalt: () => bytes("generateSalt"),
    deriveAccountKey,
    generateVaultKey: () => bytes("generateVaultKey"),
    wrapVaultKey: (vaultKey: Uint8Array, accountKey: Uint8Array) =>
      checkSealed("wrapVaultKey result",
        call("wrapVaultKey", expectBytes("vaultKey", vaultKey, 32), expectBytes("accountKey", accountKey, 32))),
    unwrapVaultKey: (wrapped: SealedValue, accountKey: Uint8Array) => {
      const s = sealedArg("wrapped", wrapped);
      return bytes("unwrapVaultKey", s.v, s.nonce, s.ciphertext, expectBytes("accountKey", accountKey, 32));
    },
    generateRecoveryKey: () => recovery("generateRecoveryKey", call("generateRecoveryKey")),
    recoveryKeyFromWords,
    wrapVaultKeyWithRecovery: (vaultKey: Uint8Array, recoveryKey: Uint8Array) =>
      checkSealed("wrapVaultKeyWithRecovery result",
        call("wrapVaultKeyWithRecovery", expectBytes("vaultKey", vaultKey, 32), expectBytes("recoveryKey", recoveryKey, 32))),
    unwrapVaultKeyWithRecovery: (wrapped: SealedValue, recoveryKey: Uint8Array) => {
      const s = sealedArg("wrapped", wrapped);
      return bytes("unwrapVaultKeyWithRecovery", s.v, s.nonce, s.ciphertext, expectBytes("recoveryKey", recoveryKey, 32));
    },
    deriveVaultProofKeypair: (vaultKey: Uint8Array, accountId: string) =>
      keyPair("deriveVaultProofKeypair",
        call("deriveVaultProofKeypair", expectBytes("vaultKey", vaultKey, 32), expectString("accountId", accountId))),
    deriveProfileSigningKeypair: (vaultKey: Uint8Array, accountId: string, profileId: string) =>
      keyPair("deriveProfileSigningKeypair",
        call("deriveProfileSigningKeypair", expectBytes("vaultKey", vaultKey, 32),
          expectString("accountId", accountId), expectString("profileId", profileId))),

    generateMessagingKeyPair: () => keyPair("generateMessagingKeyPair", call("generateMessagingKeyPair")),
    messagingPublicKey: (secretKey: Uint8Array) =>
      bytes("getPublicKey", secret32(secretKey, "Messaging secret key must be 32 bytes")),
    clipPublicKey: (secretKey: Uint8Array) => bytes("getPublicKey", secret32(secretKey, "Clip secret key must be 32 bytes")),
    messagingFingerprint: (publicKey: Uint8Array) =>
      text("messagingFingerprint", expectBytes("publicKey", publicKey, 32)),
    messagingKeyForFingerprint: (publicKeyBase64: string, fingerprint: string): Uint8Array | null => {
      const key = fromBase64(expectString("publicKey", publicKeyBase64));
      if (key.length !== 32) return null;
      return call("verifyFingerprint", key, expectString("fingerprint", fingerprint)) === true ? key : null;
    },
    serializeMessagingKeyPair: (pair: KeyPair) =>
      text("serializeMessagingKeyPair", expectBytes("publicKey", pair.publicKey, 32), expectBytes("secretKey", pair.secretKey, 32)),
    deserializeMessagingKeyPair: (serialized: string): KeyPair => {
      let o: { v?: unknown; publicKey?: unknown; secretKey?: unknown };
      try {
        o = JSON.parse(expectString("serialized", serialized));
      } catch {
        throw new Error("invalid messaging key pair");
      }
      if (typeof o?.v !== "number" || typeof o.publicKey !== "string" || typeof o.secretKey !== "string")
        throw new Error("invalid messaging key pair");
      return keyPair("deserializeMessagingKeyPair", call("deserializeMessagingKeyPair", o.v, o.publicKey, o.secretKey));
    },
    deriveMessagingSecret: (secretKey: Uint8Array, publicKey: Uint8Array) =>
      bytes("deriveMessagingSecret", secret32(secretKey, "Messaging secret key must be 32 bytes"), expectBytes("publicKey", publicKey, 32)),
    deriveSharedKey: (secretKey: Uint8Array, publicKey: Uint8Array, context: string) =>
      bytes("deriveSharedKey", secret32(secretKey, "Messaging secret key must be 32 bytes"),
        expectBytes("publicKey", publicKey, 32), expectString("context", context)),
    generateMessageSalt: () => bytes("generateMessageSalt"),

    sealMessage: (plaintext: string, senderSecretKey: Uint8Array, senderPublicKey: Uint8Array, recipientPublicKey: Uint8Array) =>
      checkSealed("sealMessage result",
        call("sealMessage", expectText("plaintext", plaintext),
          secret32(senderSecretKey, "Messaging secret key must be 32 bytes"),
          expectBytes("recipientPublicKey", recipientPublicKey, 32), expectBytes("senderPublicKey", senderPublicKey, 32))),
    openMessage: (sealed: SealedValue, secretKey: Uint8Array, senderPublicKey: Uint8Array) => {
      const s = sealedArg("sealed", sealed);
      return text("openMessage", s.v, s.nonce, s.ciphertext,
        secret32(secretKey, "Messaging secret key must be 32 bytes"), expectBytes("senderPublicKey", senderPublicKey, 32));
    },

    wrapKeyForRecipient: (key: Uint8Array, senderSecretKey: Uint8Array, recipientPublicKey: Uint8Array, context: string) =>
      checkSealed("wrapKeyForRecipient result",
        call("wrapKeyForRecipient", expectBytes("key", key), secret32(senderSecretKey, "Messaging secret key must be 32 bytes"),
          expectBytes("recipientPublicKey", recipientPublicKey, 32), expectString("context", context))),
    unwrapKeyFromSender: (wrapped: SealedValue, secretKey: Uint8Array, senderPublicKey: Uint8Array, context: string,
      expectedLength = 32) => {
      const s = sealedArg("wrapped", wrapped);
      const k = bytes("unwrapKeyFromSender", s.v, s.nonce, s.ciphertext,
        secret32(secretKey, "Messaging secret key must be 32 bytes"),
        expectBytes("senderPublicKey", senderPublicKey, 32), expectString("context", context));
      if (k.length !== expectedLength) throw new Error(`Invalid key length: ${k.length}, expected ${expectedLength}`);
      return k;
    },
    wrapScopeKey: (key: Uint8Array, scope: ScopeKeyContext, wrappingKey: Uint8Array) => {
      const o = expectObject("scope", scope);
      return checkSealed("wrapScopeKey result",
        call("wrapScopeKey", expectBytes("key", key), expectString("groupId", o.groupId), expectString("keyId", o.keyId),
          String(expectNumber("groupEpoch", o.groupEpoch)), expectBytes("wrappingKey", wrappingKey, 32)));
    },
    unwrapScopeKey: (wrapped: SealedValue, scope: ScopeKeyContext, wrappingKey: Uint8Array) => {
      const s = sealedArg("wrapped", wrapped);
      const o = expectObject("scope", scope);
      return bytes("unwrapScopeKey", s.v, s.nonce, s.ciphertext, expectString("groupId", o.groupId),
        expectString("keyId", o.keyId), String(expectNumber("groupEpoch", o.groupEpoch)), expectBytes("wrappingKey", wrappingKey, 32));
    },

    generateDeviceChannelKeyPair: () => keyPair("generateDeviceChannelKeyPair", call("generateDeviceChannelKeyPair")),
    deviceChannelPublicKey: (secretKey: Uint8Array) =>
      bytes("deviceChannelPublicKey", secret32(secretKey, "Device channel secret key must be 32 bytes")),
    sealDeviceMessage: (plaintext: string, senderSecretKey: Uint8Array, recipientPublicKey: Uint8Array, ids: DeviceMessageIds) => {
      const r = call("sealDeviceMessage", expectText("plaintext", plaintext),
        secret32(senderSecretKey, "Device channel secret key must be 32 bytes"),
        expectBytes("recipientPublicKey", recipientPublicKey, 32), ...deviceIds(ids));
      if (!isSealedBoxValue(r)) throw new Error("WASM boundary: sealDeviceMessage returned an unexpected shape");
      return r;
    },
    openDeviceMessage: (sealed: unknown, secretKey: Uint8Array, senderPublicKey: Uint8Array, ids: DeviceMessageIds) => {
      if (!isSealedBoxValue(sealed)) throw new DeviceChannelOpenError("Invalid device message: not a v1 sealed message");
      const sk = secret32(secretKey, "Device channel secret key must be 32 bytes");
      const pk = expectBytes("senderPublicKey", senderPublicKey, 32);
      const id = deviceIds(ids);
      try {
        return text("openDeviceMessage", ...boxArgs(sealed), sk, pk, ...id);
      } catch (e) {
        throw namedError((m, c) => new DeviceChannelOpenError(m, { cause: c }), e);
      }
    },

    generateClipKeyPair: () => keyPair("generateDeviceKeyPair", call("generateDeviceKeyPair")),
    sealClip: (plaintext: string, recipientPublicKey: Uint8Array) => {
      const r = call("sealClip", expectText("plaintext", plaintext), expectBytes("recipientPublicKey", recipientPublicKey, 32));
      if (!isSealedBoxValue(r)) throw new Error("WASM boundary: sealClip returned an unexpected shape");
      return r;
    },
    openClip: (sealed: unknown, secretKey: Uint8Array) => {
      if (!isSealedBoxValue(sealed)) throw new ClipOpenError("Invalid clip: not a v1 sealed clip");
      const sk = secret32(secretKey, "Clip secret key must be 32 bytes");
      try {
        return text("openClip", ...boxArgs(sealed), sk);
      } catch (e) {
        throw namedError((m, c) => new ClipOpenError(m, { cause: c }), e);
      }
    },
    isClipSealed: (value: unknown): value is SealedBox => isSealedBoxValue(value),
    // The first 16 hexadecimal digits of the key's SHA-256, in four groups.
    clipKeyFingerprint: (key: Uint8Array): string => {
      const hex = sha256Hex(expectBytes("key", key));
      return [hex.slice(0, 4), hex.slice(4, 8), hex.slice(8, 12), hex.slice(12, 16)].join(" ");
    },

    sign: (message: Uint8Array, secretKey: Uint8Array) =>
      bytes("ed25519Sign", expectBytes("message", message), expectBytes("secretKey", secretKey, 64)),
    verify: (message: Uint8Array, signature: Uint8Array, publicKey: Uint8Array) =>
      call("ed25519Verify", expectBytes("message", message), expectBytes("signature", signature),
        expectBytes("publicKey", publicKey, 32)) === true,
    buildVaultProofPayload,
    signVaultProof: (payload: string, secretKey: Uint8Array) =>
      toBase64(bytes("ed25519Sign", new TextEncoderLike().encode(expectString("payload", payload)), expectBytes("secretKey", secretKey, 64))),
    vaultRewrapSubject,
    // Kept for the argument checks the callers share.
    expectArray,
    ...createRoomCrypto(engine),
    ...createLinkCrypto(engine),
  };
}

// UTF-8 of a text through the glue, which works without TextEncoder too.
import { utf8Encode } from "../glue/engine.js";
class TextEncoderLike {
  encode(s: string): Uint8Array {
    return utf8Encode(s);
  }
}

export type Crypto = ReturnType<typeof createCrypto>;
