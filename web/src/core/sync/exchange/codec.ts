// The catalog codec: a change sealed as a catalog entry with the account's
// catalog key (or a shared scope's current key), and a wire fact opened and
// checked against the scope, the fact's identity and its payloads. The
// service orders the entries without reading them; the checks on the way
// back make a fact that was moved to another record, collection, account or
// version fail instead of being applied.
import { crypto } from "../../engines/crypto";
import {
  checkAuthoredChange, checkBindings, checkFiniteNumbers, checkPayloads, samePayloads, type ChangePayloads,
} from "./changes";
import { ExchangeError } from "./errors";
import { factVersionHash } from "./version";
import type { AuthoredChange, CatalogKey, Version, DecodedChange, PayloadReference, SharedScopeKeys, SyncScope, WireFact } from "./types";

export const ACCOUNT_CATALOG_DOMAIN = "ferngrove.catalog.v2.account";
export const GROUP_CATALOG_DOMAIN = "ferngrove.catalog.v2.group";

export type KeyReader = () => CatalogKey | null | undefined | Promise<CatalogKey | null | undefined>;

interface AccountCatalog {
  v: 1;
  domain: string;
  accountId: string;
  generation: string;
  change: AuthoredChange;
  payloadRef?: PayloadReference;
  auxiliaryPayloadRefs?: PayloadReference[];
}

interface GroupCatalog {
  v: 1;
  domain: string;
  scopeId: string;
  generation: string;
  keyId: number;
  change: AuthoredChange;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const isSealed = (v: unknown): boolean =>
  isObject(v) && typeof v.v === "number" && typeof v.nonce === "string" && typeof v.ciphertext === "string";

export class CatalogCodec {
  constructor(
    private readonly scope: SyncScope,
    private readonly readKey: KeyReader,
    private readonly shared?: SharedScopeKeys,
  ) {}

  // The key as the reader gives it: at once when it answers at once, so a
  // decode needs no turn of the event loop.
  private accountKey(): Uint8Array | Promise<Uint8Array> {
    let read: ReturnType<KeyReader>;
    try { read = this.readKey(); } catch (e) { throw new ExchangeError("v2_catalog_key_unavailable", { cause: e }); }
    if (read instanceof Promise) {
      return read.then((k) => this.checkedKey(k), (e: unknown) => { throw new ExchangeError("v2_catalog_key_unavailable", { cause: e }); });
    }
    return this.checkedKey(read);
  }

  private checkedKey(k: CatalogKey | null | undefined): Uint8Array {
    if (!k || k.accountId !== this.scope.accountId || k.generation !== this.scope.generation || !(k.key instanceof Uint8Array) || k.key.length !== 32) {
      throw new ExchangeError("v2_catalog_key_unavailable");
    }
    return k.key;
  }

  private currentScopeKey(): { keyId: number; key: Uint8Array } {
    const c = this.shared?.current;
    if (!c || !Number.isSafeInteger(c.keyId) || c.keyId < 1 || !(c.key instanceof Uint8Array) || c.key.length !== 32) {
      throw new ExchangeError("v2_scope_key_unavailable");
    }
    return c;
  }

  private scopeKey(keyId: number): Uint8Array {
    const byId = this.shared?.keysById;
    const key = byId instanceof Map ? byId.get(keyId) : (byId as Record<number, Uint8Array> | undefined)?.[keyId];
    const k = key ?? (this.shared?.current.keyId === keyId ? this.shared.current.key : undefined);
    if (!(k instanceof Uint8Array) || k.length !== 32) throw new ExchangeError("v2_scope_key_unavailable");
    return k;
  }

  async prepare(change: unknown, payloadRef?: unknown, auxiliaryRefs?: unknown): Promise<WireFact> {
    const authored = checkAuthoredChange(change, this.scope.model);
    const payloads = checkPayloads(payloadRef, auxiliaryRefs);
    checkBindings(authored, payloads);
    checkFiniteNumbers(authored.record);
    const fact: WireFact = {
      collection: this.scope.model, recordId: authored.id, version: authored.version, action: "upsert",
      sealedCatalog: { v: 0, nonce: "", ciphertext: "" },
    };
    if (this.shared) {
      if (payloads.payloadRef) throw new ExchangeError("v2_scope_payloads_unsupported");
      const { keyId, key } = this.currentScopeKey();
      const catalog: GroupCatalog = {
        v: 1, domain: GROUP_CATALOG_DOMAIN, scopeId: this.shared.scopeId, generation: this.scope.generation, keyId, change: authored,
      };
      fact.sealedCatalog = crypto.encrypt(JSON.stringify(catalog), key);
      fact.keyId = keyId;
      return fact;
    }
    const read = this.accountKey();
    const key = read instanceof Promise ? await read : read;
    const catalog: AccountCatalog = {
      v: 1, domain: ACCOUNT_CATALOG_DOMAIN, accountId: this.scope.accountId, generation: this.scope.generation, change: authored,
    };
    if (payloads.payloadRef) { catalog.payloadRef = payloads.payloadRef; fact.payloadRef = payloads.payloadRef; }
    if (payloads.auxiliaryPayloadRefs) {
      catalog.auxiliaryPayloadRefs = payloads.auxiliaryPayloadRefs;
      fact.auxiliaryPayloadRefs = payloads.auxiliaryPayloadRefs;
    }
    fact.sealedCatalog = crypto.encrypt(JSON.stringify(catalog), key);
    return fact;
  }

  // The fact's own checks, then its key: the key is read only for a fact
  // that could be opened.
  decode(fact: unknown): DecodedChange | Promise<DecodedChange> {
    if (!isObject(fact) || fact.action !== "upsert" || fact.collection !== this.scope.model
      || typeof fact.recordId !== "string" || fact.recordId === ""
      || typeof fact.seq !== "number" || !Number.isSafeInteger(fact.seq) || fact.seq <= 0 || !isSealed(fact.sealedCatalog)) {
      throw new ExchangeError("v2_invalid_wire_fact");
    }
    const hash = factVersionHash(fact.version, fact.versionHash);
    const version = fact.version as Version;
    if (fact.versionHash !== hash || (fact.factId !== undefined && fact.factId !== hash)) throw new ExchangeError("v2_fact_identity_mismatch");
    const payloads = checkPayloads(fact.payloadRef, fact.auxiliaryPayloadRefs);
    if (this.shared) {
      if (typeof fact.keyId !== "number" || !Number.isSafeInteger(fact.keyId) || fact.keyId < 1) throw new ExchangeError("v2_scope_key_required");
      if (payloads.payloadRef) throw new ExchangeError("v2_scope_payloads_unsupported");
      return this.open(fact, version, hash, payloads, this.scopeKey(fact.keyId));
    }
    if (fact.keyId !== undefined) throw new ExchangeError("v2_unexpected_scope_key");
    const key = this.accountKey();
    return key instanceof Promise ? key.then((k) => this.open(fact, version, hash, payloads, k)) : this.open(fact, version, hash, payloads, key);
  }

  private open(fact: Record<string, unknown>, version: Version, hash: string, payloads: ChangePayloads, key: Uint8Array): DecodedChange {
    let catalog: Record<string, unknown>;
    try {
      const sealed = fact.sealedCatalog as { v: number; nonce: string; ciphertext: string };
      const parsed: unknown = JSON.parse(crypto.decrypt(sealed, key));
      if (!isObject(parsed)) throw new Error("catalog is not an object");
      catalog = parsed;
    } catch (e) {
      throw new ExchangeError("v2_catalog_authentication_failed", { cause: e });
    }

    const scopeMatches = this.shared
      ? catalog.domain === GROUP_CATALOG_DOMAIN && catalog.scopeId === this.shared.scopeId && catalog.keyId === fact.keyId
      : catalog.domain === ACCOUNT_CATALOG_DOMAIN && catalog.accountId === this.scope.accountId;
    if (catalog.v !== 1 || catalog.generation !== this.scope.generation || !scopeMatches) throw new ExchangeError("v2_catalog_scope_mismatch");

    let change: AuthoredChange;
    let inside: ChangePayloads;
    try {
      change = checkAuthoredChange(catalog.change, this.scope.model, version);
      inside = this.shared ? {} : checkPayloads(catalog.payloadRef, catalog.auxiliaryPayloadRefs);
      if (change.id !== fact.recordId || !samePayloads(inside, payloads)) throw new Error("binding");
    } catch (e) {
      throw new ExchangeError("v2_catalog_binding_mismatch", { cause: e });
    }
    checkBindings(change, payloads);
    checkFiniteNumbers(change.record);

    const out = change as DecodedChange;
    out.seq = fact.seq as number;
    out.versionHash = hash;
    if (payloads.payloadRef) out.payloadRef = payloads.payloadRef;
    if (payloads.auxiliaryPayloadRefs) out.auxiliaryPayloadRefs = payloads.auxiliaryPayloadRefs;
    return out;
  }
}
