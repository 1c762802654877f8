// The device's sync policy: what this device downloads in the background,
// kept as a local preference override (never synchronised), and the switch
// that stops automatic syncing on this device.
import { DEVICE_POLICY_INVALID, DEVICE_POLICY_STALE, DEVICE_STRATEGY_UNKNOWN, SyncError } from "./errors";

export type Strategy = "on_demand" | "working_set" | "offline_replica";
export type Bodies = "on_demand" | "working_set" | "all";
export type Media = "on_demand" | "previews" | "all";
export type History = "on_demand" | "all";
export type Network = "any" | "unmetered";

export interface PolicyOverrides {
  bodies?: Bodies;
  media?: Media;
  history?: History;
  network?: Network;
  budgetBytes?: number;
}

export interface DevicePolicy {
  revision: number;
  strategy: Strategy;
  overrides?: PolicyOverrides;
}

export interface EffectivePolicy {
  bodies: Bodies;
  media: Media;
  history: History;
  network: Network;
  residency: "evictable" | "pinned";
  budgetBytes: number | null;
}

export const POLICY_KEY = "syncDevicePolicy";
export const AUTOMATIC_DELIVERY_KEY = "syncAutomaticDelivery";

const STRATEGIES: Record<Strategy, EffectivePolicy> = {
  on_demand: { bodies: "on_demand", media: "on_demand", history: "on_demand", network: "any", residency: "evictable", budgetBytes: null },
  working_set: { bodies: "working_set", media: "previews", history: "on_demand", network: "unmetered", residency: "evictable", budgetBytes: null },
  offline_replica: { bodies: "all", media: "all", history: "all", network: "unmetered", residency: "pinned", budgetBytes: null },
};

const ALLOWED: Record<keyof PolicyOverrides, readonly unknown[] | null> = {
  bodies: ["on_demand", "working_set", "all"],
  media: ["on_demand", "previews", "all"],
  history: ["on_demand", "all"],
  network: ["any", "unmetered"],
  budgetBytes: null,
};

export const isStrategy = (s: unknown): s is Strategy => typeof s === "string" && Object.hasOwn(STRATEGIES, s);

// The policy, or null when anything about it is off: an unknown key or
// value anywhere makes the whole policy invalid.
export function parsePolicy(value: unknown): DevicePolicy | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (Object.keys(v).some((k) => k !== "revision" && k !== "strategy" && k !== "overrides")) return null;
  if (!Number.isSafeInteger(v.revision) || (v.revision as number) < 1 || !isStrategy(v.strategy)) return null;
  if (v.overrides === undefined) return { revision: v.revision as number, strategy: v.strategy };
  if (!v.overrides || typeof v.overrides !== "object" || Array.isArray(v.overrides)) return null;
  const overrides: PolicyOverrides = {};
  for (const [key, val] of Object.entries(v.overrides as Record<string, unknown>)) {
    if (!Object.hasOwn(ALLOWED, key)) return null;
    const allowed = ALLOWED[key as keyof PolicyOverrides];
    if (allowed ? !allowed.includes(val) : !(Number.isSafeInteger(val) && (val as number) >= 0)) return null;
    (overrides as Record<string, unknown>)[key] = val;
  }
  return { revision: v.revision as number, strategy: v.strategy, overrides };
}

export type PlatformKind = "desktop" | "phone" | "browser" | "cli";

export function firstPolicy(platform: PlatformKind): DevicePolicy {
  return { revision: 1, strategy: platform === "desktop" || platform === "phone" ? "working_set" : "on_demand" };
}

export function effectivePolicy(policy: DevicePolicy): EffectivePolicy {
  const base = STRATEGIES[policy.strategy];
  const o = policy.overrides ?? {};
  return {
    ...base,
    ...(o.bodies ? { bodies: o.bodies } : {}),
    ...(o.media ? { media: o.media } : {}),
    ...(o.history ? { history: o.history } : {}),
    ...(o.network ? { network: o.network } : {}),
    ...(o.budgetBytes !== undefined ? { budgetBytes: o.budgetBytes } : {}),
  };
}

// The next policy must be valid and exactly one revision on.
export function checkNextPolicy(current: DevicePolicy, next: unknown): DevicePolicy {
  if (next && typeof next === "object" && "strategy" in next && !isStrategy((next as { strategy: unknown }).strategy)) {
    throw new SyncError(DEVICE_STRATEGY_UNKNOWN);
  }
  const parsed = parsePolicy(next);
  if (!parsed) throw new SyncError(DEVICE_POLICY_INVALID);
  if (parsed.revision !== current.revision + 1) throw new SyncError(DEVICE_POLICY_STALE);
  return parsed;
}

// Choosing a strategy: the next revision with that strategy and no overrides.
export function strategyPolicy(current: DevicePolicy, strategy: unknown): DevicePolicy {
  if (!isStrategy(strategy)) throw new SyncError(DEVICE_STRATEGY_UNKNOWN);
  return { revision: current.revision + 1, strategy };
}
