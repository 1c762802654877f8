import { describe, expect, it } from "vitest";
import { fileViewStateKey, audioPlaybackResumeKey, purgeDeviceAccountState, recordStoreName } from "./names";
import { safeExportFilename } from "../../platform/files";
import { detectPlatform, getPlatformString, osFromUserAgent } from "../../platform/info";

class MemoryStorage {
  m = new Map<string, string>();
  constructor(keys: string[] = []) { keys.forEach((k) => this.m.set(k, "v")); }
  get length() { return this.m.size; }
  key(i: number) { return [...this.m.keys()][i] ?? null; }
  getItem(k: string) { return this.m.get(k) ?? null; }
  setItem(k: string, v: string) { this.m.set(k, v); }
  removeItem(k: string) { this.m.delete(k); }
}

describe("storage names", () => {
  it("scopes keys by account, percent-encoding the id", () => {
    expect(fileViewStateKey("a/b")).toBe("fg:file-view:account:a%2Fb");
    expect(audioPlaybackResumeKey(null)).toBe("fg:audio-unified:resume:anonymous");
  });

  it.each([
    ["a" + "b".repeat(47), "g1", "fgv2.48." + "a" + "b".repeat(47) + ".2.g1"],
    ["a" + "b".repeat(48), "g1", "v2_backend_account_not_filename_safe"],
    ["acc", "g..1", "v2_backend_generation_not_filename_safe"],
    ["-acc", "g", "v2_backend_account_not_filename_safe"],
    ["acc", "", "v2_backend_generation_not_filename_safe"],
  ])("record store of %s / %s", (account, generation, expected) => {
    let got: string;
    try { got = recordStoreName(account, generation); } catch (e) { got = (e as Error).message; }
    expect(got).toBe(expected);
  });

  it("purge keeps onboarding by default and removes scoped keys", () => {
    const keys = ["ferngrove_session_account_id", "fg_orientation_seen", "fg:file-view:account:x", "fg:labs", "ferngrove_oru_messages"];
    const local = new MemoryStorage(keys);
    const session = new MemoryStorage(["ferngrove_vault_key", "fg_native_auth_delivery"]);
    purgeDeviceAccountState({ local, session });
    expect([...local.m.keys()]).toEqual(["fg_orientation_seen", "fg:labs"]);
    expect([...session.m.keys()]).toEqual(["fg_native_auth_delivery"]);
    const again = new MemoryStorage(keys);
    purgeDeviceAccountState({ local: again, session, onboarding: true, extraLocalKeys: ["fg:labs"] });
    expect([...again.m.keys()]).toEqual([]);
  });

  it("a storage that throws skips only that key", () => {
    const local = new MemoryStorage(["ferngrove_sync_enabled", "ferngrove_sync_device_id"]);
    const remove = local.removeItem.bind(local);
    local.removeItem = (k: string) => { if (k === "ferngrove_sync_enabled") throw new Error("denied"); remove(k); };
    const out = purgeDeviceAccountState({ local, session: new MemoryStorage() });
    expect(out.localKeys).not.toContain("ferngrove_sync_enabled");
    expect([...local.m.keys()]).toEqual(["ferngrove_sync_enabled"]);
  });
});

describe("runtime", () => {
  it.each([
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "ios"],
    ["Mozilla/5.0 (Linux; Android 14)", "android"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["curl/8", "web"],
  ])("%s is %s", (ua, os) => expect(osFromUserAgent(ua)).toBe(os));

  it("the shell's global object makes the desktop runtime", () => {
    const linux = "Mozilla/5.0 (X11; Linux x86_64)";
    expect(getPlatformString(detectPlatform({ __FERNGROVE__: {}, navigator: { userAgent: linux } }))).toBe("linux-desktop");
    expect(detectPlatform({ navigator: { userAgent: linux } })).toMatchObject({ runtime: "browser", os: "linux", isNative: false, isDesktop: true });
    expect(detectPlatform({ Capacitor: { isNativePlatform: () => true, getPlatform: () => "android" }, navigator: { userAgent: linux } }))
      .toMatchObject({ runtime: "phone", os: "android", isMobile: true });
    expect(detectPlatform(undefined)).toMatchObject({ runtime: "browser", os: "web" });
  });

  it.each([["..a/b", "a-b"], ["", "file"], ["  a   b  ", "a b"], ["a\tb", "a-b"], ['x:y*z?"<>|', "x-y-z-----"], ["x".repeat(200), "x".repeat(180)]])(
    "safe export name of %j is %j", (name, out) => expect(safeExportFilename(name)).toBe(out));
});
