// The signal socket's reconnection on a fake clock: the backoff from 1 s to
// 30 s, its reset once a socket is heard, the wait for the online event
// while offline, and nothing more after stop.
import { describe, expect, it } from "vitest";
import { signalChannel, signalReconnectDelayMs, type SignalSocketLike } from "./signals";

class FakeSocket implements SignalSocketLike {
  readyState = 0;
  onopen: SignalSocketLike["onopen"] = null;
  onmessage: SignalSocketLike["onmessage"] = null;
  onclose: SignalSocketLike["onclose"] = null;
  onerror: SignalSocketLike["onerror"] = null;
  sent: string[] = [];
  send(data: string) { this.sent.push(data); }
  close() { this.readyState = 3; }
  hear(m: unknown) { this.onmessage?.({ data: JSON.stringify(m) }); }
  ready() { this.readyState = 1; this.hear({ v: 1, type: "ready", fingerprint: "f" }); }
  lose() { this.readyState = 3; this.onclose?.({ code: 1006 }); }
}

function rig(online = true) {
  const sockets: FakeSocket[] = [];
  const waits: { run: () => void; ms: number }[] = [];
  const onlineListeners: (() => void)[] = [];
  const events: string[] = [];
  const state = { online };
  const channel = signalChannel({
    url: async () => "ws://x/api/v1/messaging/signal",
    makeSocket: () => { const s = new FakeSocket(); sockets.push(s); return s; },
    online: () => state.online,
    whenOnline: (l) => { onlineListeners.push(l); return () => onlineListeners.splice(onlineListeners.indexOf(l), 1); },
    schedule: (run, ms) => { const w = { run, ms }; waits.push(w); return w; },
    cancel: (h) => { const i = waits.indexOf(h as never); if (i >= 0) waits.splice(i, 1); },
    changed: (up) => events.push(up ? "up" : "down"),
    signal: (from, s) => events.push(`signal ${from} ${String(s.type)}`),
    news: (kind) => events.push(kind),
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { channel, sockets, waits, onlineListeners, events, state, settle, last: () => sockets.at(-1)! };
}

describe("the signal channel", () => {
  it("backs off 1, 2, 4, 8, 16, 30, 30 s between failed sockets and starts again from 1 s once one is heard", async () => {
    expect([0, 1, 2, 3, 4, 5, 6, 9].map(signalReconnectDelayMs)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    const r = rig();
    r.channel.start();
    await r.settle();
    const delays: number[] = [];
    for (let i = 0; i < 7; i++) {
      r.last().lose();
      const w = r.waits.shift()!;
      delays.push(w.ms);
      w.run();
      await r.settle();
    }
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    r.last().ready();
    r.last().lose();
    expect(r.waits.map((w) => w.ms)).toEqual([1000]);
    expect(r.events).toEqual(["up", "down"]);
  });

  it("passes signals and news on, sends only while up, and ignores what is not its form", async () => {
    const r = rig();
    r.channel.start();
    await r.settle();
    expect(r.channel.send("b", { type: "typing" })).toBe(false);
    r.last().ready();
    expect(r.channel.send("b", { type: "typing" })).toBe(true);
    expect(JSON.parse(r.last().sent[0])).toEqual({ v: 1, type: "signal", to: "b", signal: { type: "typing" } });
    r.last().hear({ v: 1, type: "signal", from: "a", signal: { type: "typing" }, at: 1 });
    r.last().hear({ v: 1, type: "mailbox", id: "mb_1" });
    r.last().hear({ v: 1, type: "requests" });
    r.last().hear({ v: 2, type: "mailbox", id: "mb_2" });
    r.last().hear({ v: 1, type: "signal", from: "a" });
    r.last().onmessage?.({ data: "not json" });
    expect(r.events).toEqual(["up", "signal a typing", "mailbox", "requests"]);
  });

  it("waits for the online event while offline, and stops for good", async () => {
    const r = rig(false);
    r.channel.start();
    await r.settle();
    r.last().lose();
    expect([r.waits.length, r.onlineListeners.length]).toEqual([0, 1]);
    r.state.online = true;
    r.onlineListeners[0]();
    await r.settle();
    expect(r.sockets.length).toBe(2);
    r.last().ready();
    r.channel.stop();
    expect(r.last().readyState).toBe(3);
    expect(r.events).toEqual(["up", "down"]);
    r.last().lose();
    expect([r.waits.length, r.sockets.length]).toEqual([0, 2]);
  });
});
