// Argument and result checks at the engine boundary, shared by every family
// of the crypto wrapper.
import type { SealedValue, SealedBox } from "./types.js";

export function typeName(v: unknown): string {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  if (v instanceof Uint8Array) return "Uint8Array";
  return typeof v;
}
export function jsonOf(v: unknown): string {
  try {
    const s = JSON.stringify(v);
    return s === undefined ? String(v) : s;
  } catch {
    return String(v);
  }
}

export function expectString(name: string, v: unknown): string {
  if (typeof v !== "string" || v.length === 0)
    throw new Error(`WASM boundary: expected ${name} to be a non-empty string, got ${typeName(v)}: ${jsonOf(v)}`);
  return v;
}
export function expectText(name: string, v: unknown): string {
  if (typeof v !== "string")
    throw new Error(`WASM boundary: expected ${name} to be a non-empty string, got ${typeName(v)}: ${jsonOf(v)}`);
  return v;
}
export function expectBytes(name: string, v: unknown, length?: number): Uint8Array {
  if (!(v instanceof Uint8Array))
    throw new Error(`WASM boundary: expected ${name} to be Uint8Array, got ${typeName(v)}: ${jsonOf(v)}`);
  if (length !== undefined && v.length !== length)
    throw new Error(`WASM boundary: expected ${name} to be ${length} bytes, got ${v.length}`);
  return v;
}
export function expectNumber(name: string, v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v))
    throw new Error(`WASM boundary: expected ${name} to be a number, got ${typeName(v)}: ${jsonOf(v)}`);
  return v;
}
export function expectObject(name: string, v: unknown): Record<string, unknown> {
  if (typeof v !== "object" || v === null || Array.isArray(v) || v instanceof Uint8Array)
    throw new Error(`WASM boundary: expected ${name} to be an object, got ${typeName(v)}: ${jsonOf(v)}`);
  return v as Record<string, unknown>;
}
export function expectArray(name: string, v: unknown): unknown[] {
  if (!Array.isArray(v)) throw new Error(`WASM boundary: expected ${name} to be an array, got ${typeName(v)}: ${jsonOf(v)}`);
  return v;
}

export function isSealedValue(v: unknown): v is SealedValue {
  const o = v as SealedValue;
  return (
    typeof o === "object" && o !== null && typeof o.v === "number" &&
    typeof o.nonce === "string" && o.nonce.length > 0 &&
    typeof o.ciphertext === "string" && o.ciphertext.length > 0
  );
}
export function checkSealed(op: string, v: unknown): SealedValue {
  if (!isSealedValue(v)) throw new Error(`WASM boundary: ${op} returned an unexpected shape`);
  return v;
}
export function sealedArg(name: string, v: unknown): SealedValue {
  const o = expectObject(name, v);
  expectNumber(`${name}.v`, o.v);
  expectString(`${name}.nonce`, o.nonce);
  expectString(`${name}.ciphertext`, o.ciphertext);
  return o as unknown as SealedValue;
}
export function isSealedBoxValue(v: unknown): v is SealedBox {
  const o = v as SealedBox;
  return (
    typeof o === "object" && o !== null && o.v === 1 &&
    typeof o.epk === "string" && typeof o.salt === "string" &&
    typeof o.payload === "object" && o.payload !== null && o.payload.v === 1 &&
    typeof o.payload.nonce === "string" && typeof o.payload.ciphertext === "string"
  );
}
