// This device's part in turns between the account's devices: its record
// (channel key and the models it lends), the device channel, the serving of
// other devices' requests and the requesting of its own. Opened with the
// assistant of a signed-in workspace; without a session there is no channel.
import { apiFetch } from "../../core/api/client";
import { crypto } from "../../core/engines/crypto";
import { INFERENCE_CAPABILITY, type DeviceDirectory, type InferenceProvider } from "../../core/data/devices/records";
import { CHANNEL_SECRET_NAME, channelApi, deviceChannel, fromBase64, toBase64, type DeviceChannel, type Peer } from "../../core/messaging/devices";
import { DEFAULT_BASE_URLS, type ProviderKind } from "../../core/oru/providers";
import { deviceDescriptor } from "../../core/session/device";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import { platform } from "../../platform/platform";
import { platformInfo } from "../../platform/info";
import type { ConversationService, OruSetup } from "./conversation";
import { remoteRequester, remoteServer, type RemoteRequester, type RemoteServer, type TurnCodec } from "./remote";
import { SERVING_KEY, servedList, servingPreference } from "./remoteTexts";
import { PROVIDERS, credentialKey, ollamaModels, readSetup } from "./setup";

export function readServing(storage: Pick<Storage, "getItem"> = localStorage): Record<string, boolean> {
  try {
    return servingPreference(JSON.parse(storage.getItem(SERVING_KEY) ?? "null"));
  } catch {
    return {};
  }
}
export function writeServing(patch: Record<string, boolean>, storage: Pick<Storage, "getItem" | "setItem"> = localStorage) {
  storage.setItem(SERVING_KEY, JSON.stringify({ ...readServing(storage), ...patch }));
}

const fetcher = (url: string, init?: RequestInit) => platform.fetch(url, init);

// What this device can run: Ollama's models when it answers, and the cloud
// provider set up here with its key.
async function available(runtime: WorkspaceRuntime): Promise<InferenceProvider[]> {
  const out: InferenceProvider[] = [];
  const ollama = await ollamaModels(fetcher);
  if (ollama?.length) out.push({ provider: "ollama", models: ollama });
  const setup = readSetup();
  if (setup && setup.kind !== "ollama" && (await runtime.credentials?.get(credentialKey(setup.kind)).catch(() => null))) {
    out.push({ provider: setup.kind, models: [setup.model] });
  }
  return out;
}

async function channelKeys(runtime: WorkspaceRuntime): Promise<{ secretKey: Uint8Array; publicKey: string }> {
  const held = await runtime.credentials?.get(CHANNEL_SECRET_NAME);
  if (held) {
    const secretKey = fromBase64(held);
    return { secretKey, publicKey: toBase64(crypto.deviceChannelPublicKey(secretKey)) };
  }
  const pair = crypto.generateDeviceChannelKeyPair();
  if (!runtime.credentials) throw new Error("Device messages need an open workspace.");
  await runtime.credentials.set(CHANNEL_SECRET_NAME, toBase64(pair.secretKey), { kind: "secret", label: "Device channel key", service: "devices" });
  return { secretKey: pair.secretKey, publicKey: toBase64(pair.publicKey) };
}

export interface Relay {
  requester: RemoteRequester;
  // Publishes what this device lends again (after Settings changed).
  publish(): Promise<void>;
  directory(): Promise<DeviceDirectory>;
  // Ends the turns this device serves (the requesters are told they were
  // cancelled), stops listening on the channel and refuses new requests.
  close(): Promise<void>;
}

const sha256Hex = async (text: string) =>
  [...new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)))].map((b) => b.toString(16).padStart(2, "0")).join("");

export function openRelay(runtime: WorkspaceRuntime, codec: TurnCodec, service: () => ConversationService): Relay {
  let channel: DeviceChannel | null = null;
  let server: RemoteServer | null = null;
  let closed = false;
  const directory = () => runtime.services.devices.directory(runtime.deviceId);
  const peerList = async (): Promise<Peer[]> => (await (await directory()).peers())
    .filter((p) => p.channelPublicKey).map((p) => ({ deviceId: p.deviceId, name: p.name, publicKey: fromBase64(p.channelPublicKey!) }));
  const served = async () => servedList(readServing(), await available(runtime));
  let publicKey: string | null = null;
  const publish = async () => {
    const providers = (await served()).providers;
    await (await directory()).publish({
      name: deviceDescriptor(platformInfo).deviceName, platform: platformInfo.runtime, channelPublicKey: publicKey,
      capabilities: providers.length ? [{ kind: INFERENCE_CAPABILITY, providers }] : [], appVersion: "",
    });
  };
  // Until the channel is open, every call waits for it or says it is not ready.
  const proxy = {
    onEnvelope: (kind: string, h: Parameters<DeviceChannel["onEnvelope"]>[1]) => channel?.onEnvelope(kind, h) ?? (() => undefined),
    onFrames: (prefix: string, h: Parameters<DeviceChannel["onFrames"]>[1]) => channel?.onFrames(prefix, h) ?? (() => undefined),
    sendEnvelope: (to: string, kind: string, body: Record<string, unknown>) => channel!.sendEnvelope(to, kind, body),
    sendFrame: (to: string, subject: string, text: string) => channel!.sendFrame(to, subject, text),
  };
  const syncFiles = () => runtime.sync.requestSync({ collections: ["files", "devices"], retryBlocked: false });
  const requester = remoteRequester({
    channel: proxy, codec, conversations: {
      append: async (...a) => (await runtime.services.oru.conversations()).append(...a),
      get: async (id) => (await runtime.services.oru.conversations()).get(id),
    },
    peer: async (deviceId) => {
      const p = (await (await directory()).peers()).find((d) => d.deviceId === deviceId);
      return p ? { deviceId, name: p.name, lastSeenAt: p.updatedAt || p.lastSeenAt } : null;
    },
    ready: () => channel !== null, closing: () => closed,
    sync: async () => { await syncFiles(); return true; },
    approve: (prompt) => service().askApproval(prompt),
    newId: () => globalThis.crypto.randomUUID(), now: () => new Date().toISOString(),
  });

  void (async () => {
    if (!runtime.services.devices || !runtime.credentials) return;
    const engine = await runtime.services.devices.engine();
    const keys = await channelKeys(runtime);
    if (closed) return;
    publicKey = keys.publicKey;
    channel = deviceChannel({
      deviceId: runtime.deviceId, secretKey: keys.secretKey, crypto,
      api: channelApi((path, init) => apiFetch(path, { auth: "session", throwOnError: false, method: init.method, body: init.body, signal: init.signal })),
      peers: peerList, envelopes: { encode: engine.encodeEnvelope, decode: engine.decodeEnvelope },
      newId: () => globalThis.crypto.randomUUID().replace(/-/g, ""),
    });
    server = remoteServer({
      channel, codec, deviceName: deviceDescriptor(platformInfo).deviceName, served,
      conversations: {
        remoteUserEvent: async (...a) => (await runtime.services.oru.conversations()).remoteUserEvent(...a),
        get: async (id) => (await runtime.services.oru.conversations()).get(id),
      },
      busy: () => service().busy(), host: (id, setup, hooks) => service().host(id, setup, hooks),
      setupFor: (provider, model) => setupFor(runtime, provider, model),
      sync: syncFiles,
      pushed: (_id, ms) => Promise.race([syncFiles(), new Promise((r) => setTimeout(r, ms))]),
      sha256Hex, newId: () => globalThis.crypto.randomUUID().replace(/-/g, ""),
    });
    channel.start();
    await publish();
  })().catch((e) => console.warn(`device channel: ${e instanceof Error ? e.message : String(e)}`));

  const close = async () => {
    if (closed) return;
    closed = true;
    requester.stop();
    // The hosted turns end while the channel still carries their last frame.
    await server?.stop();
    channel?.stop();
  };
  return { requester, publish, directory, close };
}

async function setupFor(runtime: WorkspaceRuntime, provider: string, model: string): Promise<OruSetup | null> {
  const kind = PROVIDERS.find((p) => p.kind === provider);
  if (!kind) return null;
  if (!kind.cloud) return { provider: { kind: kind.kind, baseUrl: DEFAULT_BASE_URLS[kind.kind as ProviderKind] }, model };
  const apiKey = await runtime.credentials?.get(credentialKey(kind.kind));
  return apiKey ? { provider: { kind: kind.kind, baseUrl: DEFAULT_BASE_URLS[kind.kind], apiKey }, model } : null;
}
