// The device descriptor sent with every session request.
import type { PlatformInfo } from "../../platform/info";
import { readLocal, writeLocal } from "../../platform/storage";
import { DEVICE_FINGERPRINT_KEY } from "../storage/keys";

export interface DeviceDescriptor {
  deviceName: string;
  platform: string;
  fingerprint: string;
  clientMode: "web" | "native";
}

export interface DeviceScope {
  userAgent: string;
  maxTouchPoints: number;
  hasShellGlobal: boolean;
}

function appleDevice(ua: string, touchPoints: number): "iPad" | "iPhone" | null {
  if (/iPad/.test(ua) || (/Macintosh/.test(ua) && touchPoints > 1)) return "iPad";
  if (/iPhone|iPod/.test(ua)) return "iPhone";
  return null;
}

function browserName(ua: string): string {
  if (/Edg\//.test(ua)) return "Edge";
  if (/OPR\/|Opera/.test(ua)) return "Opera";
  if (/Firefox\/|FxiOS/.test(ua)) return "Firefox";
  if (/Chrome\/|Chromium\/|CriOS/.test(ua)) return "Chrome";
  if (/Safari\//.test(ua)) return "Safari";
  return "Browser";
}

const OS_NAMES: Record<string, string> = { macos: "macOS", windows: "Windows", linux: "Linux", android: "Android", ios: "iOS", web: "the web" };

export function deviceName(info: Pick<PlatformInfo, "runtime" | "os">, scope: DeviceScope): string {
  const ua = scope.userAgent;
  if (info.runtime === "phone") {
    const apple = appleDevice(ua, scope.maxTouchPoints);
    if (apple) return `ferngrove on ${apple}`;
    return /Android/.test(ua) ? "ferngrove on Android" : "ferngrove app";
  }
  if (info.runtime === "desktop") {
    const os = info.os === "macos" ? "macOS" : info.os === "windows" ? "Windows" : info.os === "linux" ? "Linux" : null;
    return os ? `ferngrove Desktop (${os})` : "ferngrove Desktop";
  }
  return `${browserName(ua)} on ${appleDevice(ua, scope.maxTouchPoints) ?? OS_NAMES[info.os] ?? "the web"}`;
}

export function devicePlatform(info: Pick<PlatformInfo, "runtime" | "os">, scope: DeviceScope): string {
  if (scope.hasShellGlobal) {
    const ua = scope.userAgent;
    if (/Mac/.test(ua)) return "macos";
    if (/Windows/.test(ua)) return "windows";
    if (/Linux/.test(ua)) return "linux";
    return "desktop";
  }
  if (info.os === "ios" || info.os === "android") return info.os;
  return "web";
}

function randomHex16(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid.replace(/-/g, "").slice(0, 16);
  const bytes = new Uint8Array(8);
  globalThis.crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// Kept in local storage so every tab and every later sign-in of this browser
// profile (or app install) is the same device.
export function deviceFingerprint(): string {
  const stored = readLocal(DEVICE_FINGERPRINT_KEY);
  if (stored) return stored;
  const fp = `fp_${randomHex16()}`;
  writeLocal(DEVICE_FINGERPRINT_KEY, fp);
  return fp;
}

export function currentDeviceScope(): DeviceScope {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  return {
    userAgent: nav?.userAgent ?? "",
    maxTouchPoints: nav?.maxTouchPoints ?? 0,
    hasShellGlobal: typeof window !== "undefined" && (window as { __FERNGROVE__?: unknown }).__FERNGROVE__ !== undefined,
  };
}

export function deviceDescriptor(info: Pick<PlatformInfo, "runtime" | "os">, scope: DeviceScope = currentDeviceScope()): DeviceDescriptor {
  return {
    deviceName: deviceName(info, scope),
    platform: devicePlatform(info, scope),
    fingerprint: deviceFingerprint(),
    clientMode: info.runtime === "browser" ? "web" : "native",
  };
}
