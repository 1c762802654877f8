// One platform service whose members hide the differences between the
// runtimes, each chosen once at load time.
import { connectionTransportOf, getPlatformString, platformInfo, type PlatformInfo } from "./info";
import { saveFile, safeExportFilename } from "./files";
import { log } from "./log";
import { desktopNotifications, pageNotifications, type NotificationService } from "./bridge/notifications";
import { desktopFetch } from "./bridge/fetch";
import { openExternal, handleExternalClick } from "./bridge/external";

export { platformInfo, getPlatformString, connectionTransportOf, saveFile, safeExportFilename, log, openExternal, handleExternalClick };

export class PrintUnavailableError extends Error {
  constructor() {
    super("Printing is not available in this version of the app.");
    this.name = "PrintUnavailableError";
  }
}

type MediaPermission = "granted" | "denied" | "prompt" | "unavailable";

const VIBRATION: Record<string, number | number[]> = {
  light: 8, medium: 14, heavy: 24, success: [10, 60, 10], error: [30, 50, 30],
};

export interface PlatformService extends PlatformInfo {
  notifications: NotificationService;
  camera: { isSupported(): boolean; permissions(): Promise<"unavailable">; scan(): Promise<null> };
  media: { permission(kind: "microphone" | "camera"): Promise<MediaPermission> };
  alarms: { schedule(): Promise<void>; cancel(): Promise<void> };
  haptics: { impact(kind: keyof typeof VIBRATION): void };
  statusBar: { setStyle(): void };
  files: { save: typeof saveFile };
  print(html: string): Promise<never>;
  fetch: typeof fetch;
  connectionFetch: typeof fetch;
  openExternal: typeof openExternal;
}

async function mediaPermission(kind: "microphone" | "camera"): Promise<MediaPermission> {
  if (typeof navigator === "undefined" || !navigator.mediaDevices) return "unavailable";
  try {
    const status = await navigator.permissions.query({ name: kind as PermissionName });
    return status.state === "granted" ? "granted" : status.state === "denied" ? "denied" : "prompt";
  } catch {
    return "prompt";
  }
}

function build(info: PlatformInfo): PlatformService {
  const desktop = info.runtime === "desktop";
  const pageFetch: typeof fetch = (input, init) => fetch(input, init);
  const serviceFetch = desktop ? desktopFetch : pageFetch;
  return {
    ...info,
    notifications: desktop ? desktopNotifications() : pageNotifications(),
    camera: { isSupported: () => false, permissions: async () => "unavailable", scan: async () => null },
    media: { permission: mediaPermission },
    alarms: { schedule: async () => {}, cancel: async () => {} },
    haptics: {
      impact(kind) {
        if (info.runtime !== "browser") return;
        try { navigator.vibrate?.(VIBRATION[kind]); } catch { /* no vibration */ }
      },
    },
    statusBar: { setStyle() {} },
    files: { save: saveFile },
    async print() { throw new PrintUnavailableError(); },
    fetch: serviceFetch,
    connectionFetch: serviceFetch,
    openExternal,
  };
}

export const platform: PlatformService = build(platformInfo);

export function resolveConnectionFetch(): typeof fetch {
  return platform.connectionFetch;
}

export function resolveDeviceCalendars(): undefined {
  return undefined;
}
