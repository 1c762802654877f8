import { describe, expect, it, vi } from "vitest";
import { Updater, pillText, type UpdaterDeps } from "./updater";

function harness(check: UpdaterDeps["check"]) {
  const timers: { cb: () => void; ms: number }[] = [];
  const deps: UpdaterDeps = { check, relaunch: vi.fn(async () => {}), setTimeout: (cb, ms) => timers.push({ cb, ms }) };
  return { u: new Updater(deps, true), timers, deps };
}
vi.spyOn(console, "error").mockImplementation(() => {});
vi.spyOn(console, "warn").mockImplementation(() => {});

describe("self-update", () => {
  it("a failed check is no failed install: silent when scheduled, a quiet line when asked; idle after 5 s", async () => {
    const { u, timers } = harness(async () => { throw new Error("offline"); });
    await u.checkNow();
    expect(u.state).toMatchObject({ status: "error", failed: "check" });
    expect(pillText(u.state)).toBeNull();
    expect(timers.map((t) => t.ms)).toEqual([5000]);
    timers[0].cb();
    expect(u.state.status).toBe("idle");
    await u.checkNow({ asked: true });
    expect(pillText(u.state)).toBe("Couldn't check for updates.");
    await u.checkNow();
    expect(pillText(u.state)).toBeNull();
  });

  it("install: progress from Started and Progress, ready, then restart-required", async () => {
    const events = [{ event: "Started", data: { contentLength: 200 } }, { event: "Progress", data: { chunkLength: 50 } }] as const;
    const seen: number[] = [];
    const { u, timers, deps } = harness(async () => ({
      version: "2.12.0",
      downloadAndInstall: async (cb) => { events.forEach((e) => cb(e)); seen.push(u.state.progress); cb({ event: "Finished" }); },
    }));
    await u.checkNow();
    expect(pillText(u.state)).toBe("Version 2.12.0 is ready");
    await u.installUpdate();
    expect(seen).toEqual([25]);
    expect(u.state).toMatchObject({ status: "ready", progress: 100 });
    expect(deps.relaunch).toHaveBeenCalled();
    timers.at(-1)!.cb();
    expect(u.state.status).toBe("restart-required");
  });

  it("no content length leaves progress at 0 until Finished; a failed install stays in error", async () => {
    let mid = -1;
    const { u, timers } = harness(async () => ({
      version: "3",
      downloadAndInstall: async (cb) => { cb({ event: "Started" }); cb({ event: "Progress", data: { chunkLength: 9 } }); mid = u.state.progress; throw new Error("bad signature"); },
    }));
    await u.checkNow();
    await u.installUpdate();
    expect(mid).toBe(0);
    expect(u.state.status).toBe("error");
    expect(u.state.errorMessage).toContain("bad signature");
    expect(pillText(u.state)).toBe("The update didn't install. Try again later.");
    expect(timers).toHaveLength(0);
  });

  it("does not overlap checks and is inert when not active", async () => {
    let calls = 0;
    const { u } = harness(() => { calls++; return new Promise(() => {}); });
    void u.checkNow();
    void u.checkNow();
    expect(calls).toBe(1);
    const inactive = new Updater({ check: async () => { calls++; return null; }, relaunch: async () => {}, setTimeout: () => 0 }, false);
    await inactive.checkNow();
    expect(calls).toBe(1);
  });
});
