// What travels between two messaging identities, and how each side checks
// it: the signed envelope around a sealed message, signed signals, the
// signing-key announce, and the introduction's plaintext. Parts are framed
// (each preceded by its length as 4 bytes big-endian) as the crypto engine
// frames what it signs, so the service double checks the same bytes.
import type { Crypto } from "@ferngrove/crypto";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import type { Envelope, SealedValue } from "./service";

export const SIGNING_KEY_LABEL = "ferngrove-signing-key-v1";
export const ENVELOPE_LABEL = "ferngrove-envelope-v1";
export const SIGNAL_LABEL = "ferngrove-signal-v1";

const utf8 = new TextEncoder();

export function framed(parts: (Uint8Array | string)[]): Uint8Array {
  const bytes = parts.map((p) => (typeof p === "string" ? utf8.encode(p) : p));
  const out = new Uint8Array(bytes.reduce((n, b) => n + 4 + b.length, 0));
  const view = new DataView(out.buffer);
  let at = 0;
  for (const b of bytes) {
    view.setUint32(at, b.length);
    out.set(b, at + 4);
    at += 4 + b.length;
  }
  return out;
}

export const signingKeyStatement = (fingerprint: string, signingKey: Uint8Array) =>
  framed([SIGNING_KEY_LABEL, fingerprint, signingKey]);

type Unsigned = Omit<Envelope, "signature">;
// A group's envelope also signs the group and the epoch of its key.
export const envelopeStatement = (e: Unsigned) =>
  framed([ENVELOPE_LABEL, e.from, e.to, e.messageId, e.sentAt, e.sealed.nonce, e.sealed.ciphertext,
    ...(e.group ? [e.group.id, String(e.group.epoch)] : [])]);

export interface SignedSignal {
  type: string;
  at: number;
  signature: string;
}
export const signalStatement = (from: string, to: string, type: string, at: number) =>
  framed([SIGNAL_LABEL, from, to, type, String(at)]);

// The message inside the sealed box. Its id and time repeat the envelope's,
// so an envelope cannot carry another message's sealed box.
export interface SealedMessage {
  v: 1;
  messageId: string;
  sentAt: string;
  type: string;
  content: string;
}

// What an introduction carries to a link's owner: the visitor's signing key,
// and its names unless it connects anonymously.
export interface IntroPlaintext {
  v: 1;
  signingKey: string;
  firstName?: string;
  lastName?: string;
}

export interface Keys {
  fingerprint: string;
  publicKey: Uint8Array;
  secretKey: Uint8Array;
  signingPublicKey: Uint8Array;
  signingSecretKey: Uint8Array;
}

export function sealEnvelope(crypto: Crypto, me: Keys, to: { fingerprint: string; publicKey: Uint8Array }, m: SealedMessage): Envelope {
  const sealed = crypto.sealMessage(JSON.stringify(m), me.secretKey, me.publicKey, to.publicKey) as SealedValue;
  const unsigned: Unsigned = { v: 1, from: me.fingerprint, to: to.fingerprint, messageId: m.messageId, sentAt: m.sentAt, sealed };
  return { ...unsigned, signature: bytesToBase64(crypto.sign(envelopeStatement(unsigned), me.signingSecretKey)) };
}

export class EnvelopeRefused extends Error {
  constructor(readonly reason: "recipient" | "signature" | "sealed" | "mismatch") {
    super(`envelope refused: ${reason}`);
    this.name = "EnvelopeRefused";
  }
}

// The message of an envelope from this sender, or why it was refused.
export function openEnvelope(crypto: Crypto, me: Keys, sender: { publicKey: Uint8Array; signingKey: Uint8Array }, e: Envelope): SealedMessage {
  if (e.to !== me.fingerprint || e.group) throw new EnvelopeRefused("recipient");
  let signed = false;
  try {
    signed = crypto.verify(envelopeStatement(e), base64ToBytes(e.signature), sender.signingKey);
  } catch {
    signed = false;
  }
  if (!signed) throw new EnvelopeRefused("signature");
  let m: SealedMessage;
  try {
    m = JSON.parse(crypto.openMessage(e.sealed, me.secretKey, sender.publicKey)) as SealedMessage;
  } catch {
    throw new EnvelopeRefused("sealed");
  }
  if (m?.v !== 1 || m.messageId !== e.messageId || m.sentAt !== e.sentAt || typeof m.type !== "string" || typeof m.content !== "string") {
    throw new EnvelopeRefused("mismatch");
  }
  return m;
}
