import { describe, expect, it } from "vitest";
import { safeExportFilename } from "./files";
import { detectPlatform, getPlatformString, osFromUserAgent } from "./info";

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

  it.each([["..a/b", "a-b"], ["", "file"], ["  a   b  ", "a b"], ["a\tb", "a-b"], ['x:y*z?"<>|', "x-y-z-----"], ["x".repeat(200), "x".repeat(180)],
    // A long title keeps its extension and is cut between characters.
    ["x".repeat(200) + ".xlsx", "x".repeat(175) + ".xlsx"], ["😀".repeat(100) + ".docx", "😀".repeat(87) + ".docx"],
    ["a".repeat(174) + " .." + "b".repeat(10) + ".csv", "a".repeat(174) + ".csv"], ["..xlsx", "xlsx"], ["report.tar.gz", "report.tar.gz"]])(
    "safe export name of %j is %j", (name, out) => expect(safeExportFilename(name)).toBe(out));
});
