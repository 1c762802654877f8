// The "V2 discovery" area: subscriptions, their items, digests and the
// Discover preferences, shaped and checked by the record store engine.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const DISCOVERY_OPERATIONS = [
  "v2DiscoveryDefaultPreferences", "v2DiscoveryMarkSubscriptionItemImported", "v2DiscoveryMarkSubscriptionItemSeen",
  "v2DiscoveryPlanSubscriptionPrune", "v2DiscoveryPutDigest", "v2DiscoveryPutPreferences", "v2DiscoveryPutSubscription",
  "v2DiscoveryQuerySubscriptionItems", "v2DiscoveryUpsertSubscriptionItem",
] as const;
type Op = (typeof DISCOVERY_OPERATIONS)[number];

export const DISCOVERY_AREA: AreaSpec<Op> = {
  area: "V2 discovery",
  context: "V2 discovery requires store-WASM",
  operations: DISCOVERY_OPERATIONS,
};

export interface PrunePlan { subscriptionId: string; remove: string[] }

export function discoveryAdapter(ops: Operations<Op>) {
  return {
    defaultPreferences: () => parsed<Rec>(ops.v2DiscoveryDefaultPreferences()),
    putPreferences: (existing: Rec | null, incoming: Rec) => parsed<Rec>(ops.v2DiscoveryPutPreferences(json(existing), json(incoming))),
    putSubscription: (existing: Rec | null, incoming: Rec, now: string) =>
      parsed<Rec>(ops.v2DiscoveryPutSubscription(json(existing), json(incoming), now)),
    upsertItem: (existing: Rec | null, incoming: Rec) => parsed<Rec>(ops.v2DiscoveryUpsertSubscriptionItem(json(existing), json(incoming))),
    markSeen: (existing: Rec, now: string) => parsed<Rec>(ops.v2DiscoveryMarkSubscriptionItemSeen(json(existing), now)),
    markImported: (existing: Rec | null, incoming: Rec | null, fileId: string, now: string) =>
      parsed<Rec>(ops.v2DiscoveryMarkSubscriptionItemImported(json(existing), json(incoming), fileId, now)),
    planPrune: (subscriptionId: string, records: Rec[]) => parsed<PrunePlan>(ops.v2DiscoveryPlanSubscriptionPrune(subscriptionId, json(records))),
    queryItems: (records: Rec[], query: Rec) => parsed<Rec[]>(ops.v2DiscoveryQuerySubscriptionItems(json(records), json(query))),
    putDigest: (existing: Rec | null, incoming: Rec) => parsed<Rec>(ops.v2DiscoveryPutDigest(json(existing), json(incoming))),
  };
}
export type DiscoveryAdapter = ReturnType<typeof discoveryAdapter>;

export const loadDiscovery = async (handle = storeWasm()) => discoveryAdapter(await loadOperations(handle, DISCOVERY_AREA));
