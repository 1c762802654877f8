// What a turn run on another device says: the serving device's refusals,
// the requesting device's texts for them, its waiting and age lines, and
// the timings both sides keep.
import { INFERENCE_CAPABILITY, type DeviceView, type InferenceProvider } from "../../core/data/devices/records";

export const TIMING = {
  staleWaitMs: 10_000,
  retryMs: 750,
  coalesceMs: 75,
  approvalMs: 300_000,
  syncPushMs: 5_000,
  remembered: 256,
  acceptNoticeMs: 30_000,
  giveUpMs: 300_000,
  stallMs: 60_000,
  catchUpAttempts: 8,
  catchUpMs: 750,
} as const;

export const REJECTION_CODES = [
  "not_serving", "busy", "model_unavailable", "stale_conversation", "requires_update", "unauthorized", "invalid_request",
] as const;
export type RejectionCode = (typeof REJECTION_CODES)[number];

// The serving device's message with each code.
export const SERVING_TEXTS: Record<RejectionCode, string> = {
  not_serving: "That device is not sharing this model.",
  busy: "That device is already running a turn in this conversation.",
  model_unavailable: "That device cannot run this model right now.",
  stale_conversation: "That device has not received this conversation’s latest messages yet.",
  requires_update: "Update Ferngrove on that device to continue this conversation there.",
  unauthorized: "Allow sharing with this provider on that device first.",
  invalid_request: "That device could not read the request.",
};

// The requesting device's sentence for a refusal.
export function rejectionText(code: string, device: string): string {
  switch (code) {
    case "not_serving": return `${device} isn’t sharing its models right now. Turn sharing on there, or switch this conversation’s model.`;
    case "busy": return `${device} is already answering in this conversation. Wait for it to finish, then send again.`;
    case "model_unavailable": return `${device} can’t run this model anymore. Switch this conversation’s model to continue.`;
    case "stale_conversation": return `${device} hasn’t received this conversation yet. Give sync a moment, then send again.`;
    case "requires_update": return `${device} needs a Ferngrove update to open this conversation.`;
    case "unauthorized": return `${device} didn’t accept the request from this device.`;
    case "invalid_request": return `${device} couldn’t read the request. Updating Ferngrove on both devices should fix it.`;
    default: return `${device} couldn’t run this turn.`;
  }
}

export const REMOTE_TEXTS = {
  closing: "Oru workspace is closing",
  alreadyWorking: "Oru is already working on a request",
  serviceProvider: "The service’s own model runs there already; choose it on this device instead.",
  unreachable: (device: string) => `${device} didn’t answer. Try again when it’s awake, or switch this conversation’s model.`,
  sendFailed: (device: string, error: string) => `Couldn’t reach ${device}: ${error}`,
  stalled: (device: string) => `Still working on ${device}…`,
  catchingUp: (device: string) => `Catching up with ${device}…`,
  stoppedWithError: (device: string, code: string) => `${device} stopped with an error (${code}).`,
  notSynced: (device: string) => `${device} finished, but the reply hasn’t synced here yet. It will appear when sync catches up.`,
  reopen: "Reopen this conversation to see the latest messages.",
  providerError: (status: string) => `The model provider returned an error (HTTP ${status}).`,
  couldNotFinish: (device: string) => `Oru couldn’t finish this turn on ${device}.`,
  cancelled: "Cancelled from the requesting device.",
  approvalSummary: (device: string, tool: string) => `Oru on ${device} asks to run ${tool}.`,
  denied: "The user did not allow this on the requesting device.",
} as const;

// "just now" under a minute; else minutes, hours or days, each unit decided
// after rounding (59.6 minutes is "1 hour ago", never "60 minutes ago").
export function ageLabel(ms: number): string {
  if (!(ms >= 60_000)) return "just now";
  const minutes = Math.round(ms / 60_000);
  if (minutes < 60) return `${minutes} minute${minutes === 1 ? "" : "s"} ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `${hours} hour${hours === 1 ? "" : "s"} ago`;
  return `${Math.round(hours / 24)} days ago`;
}

export function waitingText(device: string, lastSeenAgoMs: number | null): string {
  const seen = lastSeenAgoMs === null ? "" : ` (last seen ${ageLabel(lastSeenAgoMs)})`;
  return `${device} hasn’t picked this up yet${seen}. It may be asleep or offline.`;
}

// The sharing preference "oru.serving": provider name to boolean for the
// providers that can be lent; a provider without an entry is shared only
// when it is Ollama.
export const SERVING_KEY = "oru.serving";
export const SHAREABLE_PROVIDERS = ["ollama", "openai", "anthropic", "gemini", "openrouter"] as const;

export function servingPreference(raw: unknown): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (const p of SHAREABLE_PROVIDERS) {
    const v = (raw as Record<string, unknown>)[p];
    if (typeof v === "boolean") out[p] = v;
  }
  return out;
}
export const isShared = (preference: Record<string, boolean>, provider: string) =>
  (SHAREABLE_PROVIDERS as readonly string[]).includes(provider) && (preference[provider] ?? provider === "ollama");

export const MAX_SERVED_MODELS = 64;
export const MAX_MODEL_NAME = 120;

// What this device lends: each shared provider with its models trimmed,
// blank and over-long names dropped, duplicates removed, at most 64; a
// provider left without models is left out.
export function servedList(preference: Record<string, boolean>, available: InferenceProvider[]): { providers: InferenceProvider[] } {
  const providers: InferenceProvider[] = [];
  for (const p of available) {
    if (!isShared(preference, p.provider) || providers.some((q) => q.provider === p.provider)) continue;
    const models: string[] = [];
    for (const m of p.models) {
      const t = typeof m === "string" ? m.trim() : "";
      if (!t || [...t].length > MAX_MODEL_NAME || models.includes(t)) continue;
      models.push(t);
      if (models.length === MAX_SERVED_MODELS) break;
    }
    if (models.length) providers.push({ provider: p.provider, models });
  }
  return { providers };
}

export interface RemoteChoice {
  key: string;
  label: string;
  deviceId: string;
  deviceName: string;
  provider: string;
  model: string;
}

export const REMOTE_PREFIX = "device:";
export const remoteKey = (deviceId: string, provider: string, model: string) => `${REMOTE_PREFIX}${deviceId}:${provider}:${model}`;
// A model name may hold colons ("llama3:8b"); the device id and provider do not.
export function parseRemoteKey(key: string): { deviceId: string; provider: string; model: string } | null {
  const m = /^device:([^:]+):([^:]+):(.+)$/.exec(key);
  return m ? { deviceId: m[1], provider: m[2], model: m[3] } : null;
}

// The models other devices lend, from the peers that can be reached (a
// channel key); the service's own provider is never relayed.
export function remoteChoices(peers: DeviceView[], modelLabel: (provider: string, model: string) => string = (_p, m) => m): RemoteChoice[] {
  const out: RemoteChoice[] = [];
  for (const peer of peers) {
    if (!peer.channelPublicKey) continue;
    for (const c of peer.capabilities) {
      if (c.kind !== INFERENCE_CAPABILITY || !Array.isArray(c.providers)) continue;
      for (const p of c.providers as InferenceProvider[]) {
        if (p.provider === "service") continue;
        for (const model of p.models) {
          out.push({ key: remoteKey(peer.deviceId, p.provider, model), label: `${modelLabel(p.provider, model)} via ${peer.name}`, deviceId: peer.deviceId, deviceName: peer.name, provider: p.provider, model });
        }
      }
    }
  }
  const by = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return out.sort((a, b) => by(a.deviceName, b.deviceName) || by(a.label, b.label));
}
