// Which runtime this page runs in, decided once when the script loads.
export type Runtime = "desktop" | "phone" | "browser";
export type Os = "ios" | "android" | "macos" | "windows" | "linux" | "web";

export interface PlatformInfo {
  runtime: Runtime;
  os: Os;
  isNative: boolean;
  isMobile: boolean;
  isDesktop: boolean;
}

export interface RuntimeScope {
  __FERNGROVE__?: unknown;
  __ELECTRON__?: unknown;
  Capacitor?: { isNativePlatform?: () => boolean; getPlatform?: () => string };
  navigator?: { userAgent?: string };
}

export function osFromUserAgent(ua: string): Os {
  if (/iPhone|iPad|iPod/.test(ua)) return "ios";
  if (ua.includes("Android")) return "android";
  if (ua.includes("Mac")) return "macos";
  if (ua.includes("Windows")) return "windows";
  if (ua.includes("Linux")) return "linux";
  return "web";
}

export function detectPlatform(scope: RuntimeScope | undefined): PlatformInfo {
  let runtime: Runtime = "browser";
  let os: Os = "web";
  if (scope) {
    const phone = scope.Capacitor;
    let phoneNative = false;
    try { phoneNative = !!phone?.isNativePlatform?.(); } catch { phoneNative = false; }
    if (scope.__FERNGROVE__ !== undefined || scope.__ELECTRON__ !== undefined) runtime = "desktop";
    else if (phoneNative) runtime = "phone";
    const phoneOs = runtime === "phone" ? phone?.getPlatform?.() : undefined;
    os = phoneOs === "ios" || phoneOs === "android" ? phoneOs : osFromUserAgent(scope.navigator?.userAgent ?? "");
  }
  const isNative = runtime !== "browser";
  return {
    runtime,
    os,
    isNative,
    isMobile: os === "ios" || os === "android",
    isDesktop: os === "macos" || os === "windows" || os === "linux",
  };
}

export const platformInfo: PlatformInfo = Object.freeze(
  detectPlatform(typeof window === "undefined" ? undefined : (window as unknown as RuntimeScope)),
);

export function getPlatformString(info: PlatformInfo = platformInfo): string {
  return `${info.os}-${info.runtime}`;
}

export function isNativeDesktop(info: PlatformInfo = platformInfo): boolean {
  return info.runtime === "desktop" && info.isDesktop;
}

export interface ConnectionTransport {
  corsFree: boolean;
  webdavMethods: boolean;
}

export function connectionTransportOf(info: PlatformInfo = platformInfo): ConnectionTransport {
  if (info.runtime === "desktop") return { corsFree: true, webdavMethods: true };
  if (info.runtime === "phone") return { corsFree: true, webdavMethods: info.os === "ios" };
  return { corsFree: false, webdavMethods: false };
}
