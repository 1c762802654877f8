import { describe, expect, it, vi } from "vitest";
import { LIVE_HELD_PER_SESSION, LiveVoiceBridge, createLiveVoiceBridge, isLiveVoiceEvent, type LiveVoiceEvent } from "./live";
import { createSpeakerBridge, isSpeakerEvent } from "./speaker";
import type { VoiceShell } from "./shell";
import type { ShellEvent } from "../shell/global";

// A shell whose events the test emits; listen can be made to fail or to
// wait until the test lets it finish.
function fakeShell(opts: { listenFails?: number; available?: unknown; gateListen?: boolean } = {}) {
  const handlers = new Map<string, ((e: ShellEvent<unknown>) => void)[]>();
  const calls: [string, unknown][] = [];
  let failures = opts.listenFails ?? 0;
  let openGate!: () => void;
  const gate = opts.gateListen ? new Promise<void>((r) => { openGate = r; }) : Promise.resolve();
  const shell: VoiceShell = {
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === "voice_speaker_available") {
        if (opts.available instanceof Error) throw opts.available;
        return opts.available;
      }
      return null;
    }) as VoiceShell["invoke"],
    listen: vi.fn(async (event: string, h: (e: ShellEvent<never>) => void) => {
      calls.push(["listen", event]);
      await gate;
      if (failures > 0) { failures--; throw new Error("listen refused"); }
      handlers.set(event, [...(handlers.get(event) ?? []), h as (e: ShellEvent<unknown>) => void]);
      return () => {};
    }) as VoiceShell["listen"],
  };
  const emit = (event: string, payload: unknown) => (handlers.get(event) ?? []).forEach((h) => h({ event, id: 1, payload }));
  return { shell, calls, emit, open: () => openGate(), listeners: (e: string) => handlers.get(e)?.length ?? 0 };
}

const state = (session: number, s: string): LiveVoiceEvent => ({ session, type: "state", state: s });

describe("live-voice payloads", () => {
  it.each([
    [{ session: 1, type: "state", state: "listening" }, true],
    [{ session: 2, type: "final", text: "hi", startMs: 0, endMs: 5, words: [] }, true],
    [{ session: 3, type: "level", level: 0.4 }, true],
    [{ type: "state" }, false],
    [{ session: 1 }, false],
    [{ session: "1", type: "state" }, false],
    [{ session: 1, type: 4 }, false],
    [[1, "state"], false],
    ["voice", false],
    [null, false],
  ])("%j valid: %s", (p, ok) => {
    expect(isLiveVoiceEvent(p)).toBe(ok);
  });
});

describe("live-voice bridge", () => {
  it("subscribes once, even for concurrent session starts", async () => {
    const f = fakeShell();
    const b = new LiveVoiceBridge(f.shell);
    await Promise.all([b.ensureSubscribed(), b.ensureSubscribed()]);
    await b.ensureSubscribed();
    expect(f.shell.listen).toHaveBeenCalledTimes(1);
    expect(f.listeners("voice:live")).toBe(1);
  });

  it("a failed subscription is retried by the next session", async () => {
    const f = fakeShell({ listenFails: 1 });
    const b = new LiveVoiceBridge(f.shell);
    await expect(b.ensureSubscribed()).rejects.toThrow("listen refused");
    await b.ensureSubscribed();
    await b.ensureSubscribed();
    expect(f.shell.listen).toHaveBeenCalledTimes(2);
  });

  it("routes by session; holds early payloads and replays them in order on register", async () => {
    const f = fakeShell();
    const b = new LiveVoiceBridge(f.shell);
    await b.ensureSubscribed();
    const a: LiveVoiceEvent[] = [];
    b.register(1, (e) => a.push(e));
    f.emit("voice:live", state(2, "preparing"));
    f.emit("voice:live", state(1, "listening"));
    f.emit("voice:live", { session: 2, type: "draft", text: "he", startMs: 0, endMs: 10 });
    f.emit("voice:live", { nonsense: true });
    expect(a).toEqual([state(1, "listening")]);
    expect(b.heldCount(2)).toBe(2);
    const seen: string[] = [];
    b.register(2, (e) => seen.push(e.type));
    expect(seen).toEqual(["state", "draft"]);
    expect(b.heldCount(2)).toBe(0);
    f.emit("voice:live", state(2, "ended"));
    expect(seen).toEqual(["state", "draft", "state"]);
  });

  it("holds at most 256 payloads per session, dropping later ones", async () => {
    const f = fakeShell();
    const b = new LiveVoiceBridge(f.shell);
    await b.ensureSubscribed();
    for (let i = 0; i < LIVE_HELD_PER_SESSION + 10; i++) f.emit("voice:live", { session: 7, type: "level", level: i / 1000 });
    f.emit("voice:live", state(8, "preparing"));
    expect(b.heldCount(7)).toBe(256);
    expect(b.heldCount(8)).toBe(1);
    const levels: number[] = [];
    b.register(7, (e) => { if (e.type === "level") levels.push(e.level); });
    expect(levels).toHaveLength(256);
    expect(levels[0]).toBe(0);
    expect(levels.at(-1)).toBe(0.255);
  });

  it("an unregistered session holds again; a newer handler is not removed by the old one", async () => {
    const f = fakeShell();
    const b = new LiveVoiceBridge(f.shell);
    await b.ensureSubscribed();
    const first: string[] = [];
    const second: string[] = [];
    const off = b.register(3, (e) => first.push(e.type));
    off();
    f.emit("voice:live", state(3, "ended"));
    expect(first).toEqual([]);
    expect(b.heldCount(3)).toBe(1);
    const off1 = b.register(4, (e) => first.push(e.type));
    b.register(4, (e) => second.push(e.type));
    off1();
    f.emit("voice:live", state(4, "listening"));
    expect(second).toEqual(["state"]);
  });

  it("no bridge without the shell or when its modules fail to load", async () => {
    expect(await createLiveVoiceBridge(async () => null)).toBeNull();
    expect(await createLiveVoiceBridge(async () => { throw new Error("chunk missing"); })).toBeNull();
    expect(await createLiveVoiceBridge(async () => fakeShell().shell)).toBeInstanceOf(LiveVoiceBridge);
  });
});

describe("speaker bridge", () => {
  it.each([
    [true, true],
    [false, false],
    ["true", false],
    [new Error("Oru's voice is not available on this platform yet."), false],
  ])("voice_speaker_available answering %s gives a bridge: %s", async (available, exists) => {
    const f = fakeShell({ available });
    const b = await createSpeakerBridge(async () => f.shell);
    expect(b !== null).toBe(exists);
    expect(f.calls.filter(([c]) => c === "listen")).toHaveLength(exists ? 1 : 0);
  });

  it("no shell, no bridge and no command", async () => {
    expect(await createSpeakerBridge(async () => null)).toBeNull();
  });

  it("commands wait for the subscription", async () => {
    const f = fakeShell({ available: true, gateListen: true });
    const b = (await createSpeakerBridge(async () => f.shell))!;
    const sent = b.send({ type: "speak", id: "u1", text: "Hello.", final: false });
    await new Promise((r) => setTimeout(r, 0));
    expect(f.calls.map(([c]) => c)).toEqual(["voice_speaker_available", "listen"]);
    f.open();
    await sent;
    expect(f.calls.at(-1)).toEqual(["voice_speaker_send", { command: { type: "speak", id: "u1", text: "Hello.", final: false } }]);
  });

  it("a failed subscription fails the commands instead of sending them", async () => {
    const f = fakeShell({ available: true, listenFails: 1 });
    const b = (await createSpeakerBridge(async () => f.shell))!;
    await expect(b.send({ type: "cancel" })).rejects.toThrow("listen refused");
    expect(f.calls.some(([c]) => c === "voice_speaker_send")).toBe(false);
  });

  it("valid payloads reach every subscriber in order; others are ignored", async () => {
    const f = fakeShell({ available: true });
    const b = (await createSpeakerBridge(async () => f.shell))!;
    await b.subscribed;
    const seen: string[] = [];
    b.subscribe((e) => seen.push("a:" + e.type));
    const off = b.subscribe((e) => seen.push("b:" + e.type));
    for (const p of [{ type: "started", id: "u1" }, { type: "bogus" }, "phrase", null, { type: "phrase" }]) f.emit("voice:speaker", p);
    off();
    f.emit("voice:speaker", { type: "exited" });
    expect(seen).toEqual(["a:started", "b:started", "a:phrase", "b:phrase", "a:exited"]);
    expect(["status", "started", "phrase", "ended", "error", "exited"].every((t) => isSpeakerEvent({ type: t }))).toBe(true);
  });
});
