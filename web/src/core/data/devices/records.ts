// Device records: each device of the account publishes one about itself in
// the synced "devices" collection (its name, the public key of its device
// channel, and what it lends the others, such as the assistant models it
// serves), and reads the others' to reach them. The store engine builds and
// reads the records and the channel's envelopes.
import { storeWasm } from "../../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "../../store/adapter";
import type { RecordStore } from "../../store/records";
import type { Rec } from "../../model/records";

export const DEVICES_COLLECTION = "devices";
export const INFERENCE_CAPABILITY = "oruInference";

export const DEVICE_RECORD_OPERATIONS = [
  "v2DeviceRecordBuild", "v2DeviceRecordRead", "v2DeviceEnvelopeEncode", "v2DeviceEnvelopeDecode",
] as const;
type Op = (typeof DEVICE_RECORD_OPERATIONS)[number];
export const DEVICE_RECORDS_AREA: AreaSpec<Op> = {
  area: "Device records",
  context: "Device records require store-WASM",
  operations: DEVICE_RECORD_OPERATIONS,
  plural: true,
};

export interface InferenceProvider {
  provider: string;
  models: string[];
}
export type Capability = { kind: typeof INFERENCE_CAPABILITY; providers: InferenceProvider[] } | { kind: string; [field: string]: unknown };

export interface DeviceRecordInput {
  name: string;
  platform?: string;
  channelPublicKey: string | null;
  capabilities: Capability[];
  appVersion?: string;
  lastSeenAt?: string | null;
  now: string;
}

export interface DeviceView {
  deviceId: string;
  name: string;
  platform: string;
  channelPublicKey: string | null;
  capabilities: Capability[];
  appVersion: string;
  lastSeenAt: string | null;
  updatedAt: string;
}

export interface DeviceEnvelope {
  kind: string;
  body: Rec;
}

export function deviceRecordsAdapter(ops: Operations<Op>) {
  return {
    build: (deviceId: string, input: DeviceRecordInput) => parsed<Rec>(ops.v2DeviceRecordBuild(deviceId, json(input))),
    read: (record: Rec | null) => parsed<DeviceView | null>(ops.v2DeviceRecordRead(record ? json(record) : "null")),
    encodeEnvelope: (envelope: DeviceEnvelope) => ops.v2DeviceEnvelopeEncode(json(envelope)) as string,
    decodeEnvelope: (text: string) => parsed<DeviceEnvelope>(ops.v2DeviceEnvelopeDecode(text)),
  };
}
export type DeviceRecordsAdapter = ReturnType<typeof deviceRecordsAdapter>;
export const loadDeviceRecords = async (handle = storeWasm()) => deviceRecordsAdapter(await loadOperations(handle, DEVICE_RECORDS_AREA));

// What a device changes of its own record only when it differs: a write
// per start would wake every other device's sync for nothing.
const sameContent = (a: Rec | undefined, b: Rec) =>
  !!a && ["name", "platform", "channelPublicKey", "capabilities", "appVersion"].every((k) => JSON.stringify(a[k]) === JSON.stringify(b[k]));

export function deviceDirectory(deps: { store: RecordStore; engine: DeviceRecordsAdapter; deviceId: string; now: () => string }) {
  const readAll = async () => {
    const all = await deps.store.transaction((tx) => tx.all(DEVICES_COLLECTION));
    return all.map((r) => {
      try {
        return deps.engine.read(r);
      } catch {
        return null;
      }
    }).filter((v): v is DeviceView => !!v);
  };
  return {
    // Writes this device's record when what it says changed; answers the record.
    async publish(input: Omit<DeviceRecordInput, "now">): Promise<DeviceView> {
      return deps.store.transaction(async (tx) => {
        const existing = await tx.get(DEVICES_COLLECTION, deps.deviceId);
        const next = deps.engine.build(deps.deviceId, { ...input, now: deps.now() });
        if (!sameContent(existing, next)) await tx.put(DEVICES_COLLECTION, next);
        return deps.engine.read(sameContent(existing, next) ? existing! : next)!;
      });
    },
    // The account's other devices.
    peers: async () => (await readAll()).filter((d) => d.deviceId !== deps.deviceId),
    own: async () => (await readAll()).find((d) => d.deviceId === deps.deviceId) ?? null,
  };
}
export type DeviceDirectory = ReturnType<typeof deviceDirectory>;
