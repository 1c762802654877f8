// The account's devices as records of the workspace: the directory each
// device publishes itself in, and the channel envelopes' codec. Installed by
// the areas that reach other devices; views reach it as `services.devices`.
import type { DataSlice } from "../../workspace/services";
import { once } from "../once";
import { deviceDirectory, loadDeviceRecords, type DeviceDirectory, type DeviceRecordsAdapter } from "./records";

export interface DevicesData {
  engine(): Promise<DeviceRecordsAdapter>;
  directory(deviceId: string): Promise<DeviceDirectory>;
}

declare module "../../workspace/services" {
  interface WorkspaceServices {
    devices: DevicesData;
  }
}

export const devicesSlice: DataSlice = {
  name: "devices",
  open: ({ store, now }): DevicesData => {
    const engine = once(loadDeviceRecords);
    return { engine, directory: async (deviceId) => deviceDirectory({ store, engine: await engine(), deviceId, now }) };
  },
};
