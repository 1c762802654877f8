// A window that started without the service serves its complete local copy
// and tries the service again later: at once when the page comes back
// online, else 30 s on. That retry meets the syncs the window queues on the
// same collections meanwhile (a write's, a tick's): here a note with its
// body, pending when the service answers again. One sync of a collection at
// a time, or both would read the same outbox, upload the same body (a fresh
// seal each, so one declaration replaces the other) and push the same
// change, and the one that lost the race would report the note refused.
import { describe, expect, onTestFinished, test } from "vitest";
import { installAuthSession } from "../api/client";
import { useServiceDouble } from "../workspace/testkit";
import { loadPayloadCodec } from "../store/payloads";
import { closeDevices, devicesOf, type Device } from "./devices.testkit";
import { fakeClock } from "./testkit";
import { LOCAL_COPY_RETRY_MS, type PageSignals, type SyncStatus } from "./runtime";

const double = useServiceDouble();
const ENABLED = ["files", "userSettings"];

// The page's network as the runtime meets it: cut, every request fails as
// a browser's does (the test's own control requests to the double still
// go); back, the page says so or not.
function network() {
  let listener: { online(): void; visible(): void } | null = null;
  let online = true;
  let real: typeof fetch | null = null;
  const page: PageSignals = {
    online: () => online,
    visible: () => true,
    listen(on) { listener = on; return () => { listener = null; }; },
  };
  return {
    page,
    cut(pageKnows: boolean) {
      online = !pageKnows;
      const through = (real = globalThis.fetch);
      globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
        if (String(input instanceof Request ? input.url : input).includes("/__double/")) return through(input, init);
        throw new TypeError("Failed to fetch");
      }) as typeof fetch;
    },
    back(pageSays: boolean) {
      online = true;
      if (real) globalThis.fetch = real;
      real = null;
      if (pageSays) listener?.online();
    },
  };
}

const bodyText = "# Written offline\n\nwith its body";
const bodyRef = { id: "body-offline", byteLength: new TextEncoder().encode(bodyText).length, mediaType: "text/markdown" };
const writeNote = (d: Device) => d.sync.journal.adapter.tx(async (ops) => {
  await ops.put("_payloads", { ...bodyRef, content: bodyText });
  await ops.put("files", { id: "f1", title: "Written offline", bodyRef });
});

type Net = ReturnType<typeof network>;
type Clock = ReturnType<typeof fakeClock>;

describe("the local-copy retry and the syncs queued meanwhile", () => {
  test.each<[string, boolean, (a: Device, net: Net, clock: Clock) => Promise<void>]>([
    // The retry of every collection served from the local copy and the
    // tick that the same event wakes, which syncs the held ones and those
    // with pending changes.
    ["the page comes back online with the note pending", true, async (a, net, clock) => {
      await writeNote(a);
      await clock.advance(2_000);
      net.back(true);
    }],
    // The service was away while the page stayed online, and answers
    // again after the tick at 15 s; the note is written just before the
    // 30 s retry, and its sync starts with it (and with the next tick).
    ["the 30 s retry fires as the note's own sync starts", false, async (a, net, clock) => {
      await clock.advance(20_000 - clock.now());
      net.back(false);
      await clock.advance(LOCAL_COPY_RETRY_MS - 1_000 - clock.now());
      await writeNote(a);
      await clock.advance(1_000);
    }],
  ])("%s: one sync at a time, the body and the change sent once, nothing refused", async (_when, pageKnows, meanwhile) => {
    // Sealing draws a fresh nonce each time, as it does in the product.
    const { devices: [a, b], open, email } = await devicesOf(double.d, 2, ENABLED, { payloadCodec: () => loadPayloadCodec() });
    installAuthSession(a.session);
    await a.sync.runtime.requestSync({ intent: "prepare" });
    a.sync.close();
    await a.db.close();

    // A opens again without the service: a view's gate asks for the files
    // first, then the start asks for the settings; both are served from
    // the local copy.
    const net = network();
    const clock = fakeClock();
    net.cut(pageKnows);
    onTestFinished(() => net.back(false));
    await open(a, a.generation, { page: net.page, clock });
    const statuses: SyncStatus[] = [];
    a.sync.runtime.subscribe((s) => statuses.push(s));
    expect((await a.sync.runtime.requestSync({ collections: ["files"], intent: "prepare" })).local).toEqual(["files"]);
    await a.sync.runtime.start();
    expect(a.sync.runtime.status().initial).toEqual({ state: "ready" });
    const offlineReason = a.sync.runtime.status().models.find((m) => m.collection === "files")?.reason;
    await double.d.control("DELETE", "requests");
    // The first reservation of the body waits on the service a while, so
    // whatever sync comes second has time to catch up with the first.
    await double.d.control("POST", "faults", { method: "POST", path: "/api/v2/sync/payload/prepare/batch", delayMs: 300 });

    const from = statuses.length;
    await meanwhile(a, net, clock);
    for (let i = 0; i < 10; i++) await clock.advance(1_000);
    // And on until the note is pushed: a loaded machine takes longer.
    for (let i = 0; i < 100 && (await a.sync.journal.hasUnpushed()); i++) await clock.advance(100);

    const { requests } = await double.d.control<{ requests: { method: string; path: string; status: number }[] }>("GET", "requests");
    expect(requests.filter((r) => r.status >= 400)).toEqual([]);
    expect(requests.filter((r) => r.method === "PUT" && r.path.startsWith("/objects/"))).toHaveLength(1);
    expect(requests.filter((r) => r.path === "/api/v2/sync/push")).toHaveLength(1);
    const { facts } = await double.d.control<{ facts: { recordId: string }[] }>("GET", `sync/log?email=${encodeURIComponent(email)}&collection=files`);
    expect(facts.map((f) => f.recordId)).toEqual(["f1"]);
    // The status never named a reason the offline start had not already
    // given, and the cursors it showed never went back.
    const seen = statuses.slice(from).map((s) => s.models.find((m) => m.collection === "files")!);
    expect(seen.filter((m) => m.reason !== undefined && m.reason !== offlineReason)).toEqual([]);
    for (let i = 1; i < seen.length; i++) expect(seen[i].cursor).toBeGreaterThanOrEqual(seen[i - 1].cursor);
    expect(a.sync.runtime.status().models.find((m) => m.collection === "files")).toEqual({ collection: "files", cursor: 1, observedHead: 1, held: false });
    expect(await a.sync.journal.state("files")).toMatchObject({ cursor: 1, observedHead: 1 });
    expect(await a.sync.journal.hasUnpushed()).toBe(false);

    installAuthSession(b.session);
    await b.sync.runtime.requestSync({ collections: ["files"], retryBlocked: false });
    expect(await b.db.adapter.get("files", "f1")).toMatchObject({ title: "Written offline", bodyRef });
    expect(await b.sync.fetchPayload(bodyRef)).toBe(bodyText);
    await closeDevices([a, b]);
  }, 60_000);
});
