// Copies of Files between two accounts over the service double (strict
// mode), on the real crypto and record store engines: Ada's note reaches
// Bob as a copy whose data travels sealed; saving it makes one File of
// Bob's own however often or however concurrently it is pressed, Ada's
// later edits stay hers, a recipient who cannot be reached is named, and
// a copy without its data or whose data was changed is refused with
// nothing written.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { StoreModule } from "@ferngrove/store-wasm";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { crypto } from "../engines/crypto";
import { loadWasm } from "../engines/loadWasm";
import type { CredentialStore } from "../credentials";
import { readScan } from "../messaging/links";
import { directConversationId, messagingRuntime, type MessagingRuntime } from "../messaging/runtime";
import { messagingService, type Requester, type Uploader } from "../messaging/service";
import { NO_FILE_DATA, NOT_FETCHED, readFileCopy } from "../messaging/fileCopy";
import { loadIdentity } from "../store/identity";
import { loadFiles } from "../store/files";
import { memoryRecordStore } from "../store/testing/memoryStore";
import { storeChanges } from "../workspace/changes";
import { filesService } from "../workspace/files";
import { copiedFileId, fileCopies } from "./fileCopies";

let d: RunningDouble;
let engine: StoreModule;
beforeAll(async () => {
  [d, engine] = await Promise.all([startDouble(["--strict", "--control"]), loadTestStore()]);
}, 30_000);
afterAll(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

let n = 0;
const handle = () => loadWasm(async () => engine, "@ferngrove/store-wasm-test");

function memoryCredentials(): CredentialStore {
  const m = new Map<string, string>();
  return {
    get: async (k) => m.get(k) ?? null, set: async (k, v) => void m.set(k, v), remove: async (k) => void m.delete(k),
    readPrefix: async (p) => Object.fromEntries([...m].filter(([k]) => k.startsWith(p))),
  };
}

async function account(first: string) {
  const email = `fc${++n}@x.test`;
  const post = (path: string, body: unknown) => fetch(d.url + path, {
    method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify(body),
  });
  await post("/api/v2/auth/magic-link", { email, platform: "desktop" });
  const code = (await d.control("GET", `outbox?to=${encodeURIComponent(email)}`)).messages.at(-1).code;
  const device = { deviceName: "ferngrove Desktop (Linux)", platform: "linux", fingerprint: `fp_${String(n).padStart(16, "0")}`, clientMode: "native" };
  const session = await (await post("/api/v1/auth/verify", { token: code, device })).json();
  const request: Requester = (path, init) => fetch(d.url + path, {
    method: init.method, body: init.body,
    headers: {
      authorization: `Bearer ${session.accessToken}`,
      ...(init.body !== undefined ? { "content-type": "application/json" } : {}), ...(init.method !== "GET" ? { "x-ferngrove-csrf": "1" } : {}),
    },
  });
  const upload: Uploader = (url, init) => fetch(url, { method: init.method, headers: init.headers, body: init.body as BodyInit });
  const store = await memoryRecordStore();
  const [identity, filesAdapter] = await Promise.all([loadIdentity(handle()), loadFiles(handle())]);
  const runtime = messagingRuntime({
    crypto, identity, store, credentials: memoryCredentials(), service: messagingService(request, upload),
    accountId: session.accountId, deviceId: session.deviceId, origin: "https://app.ferngrove.test",
  });
  await runtime.ready();
  await runtime.setProfile(first, "Tester");
  let ids = 0;
  const files = filesService({ files: filesAdapter, store, newId: () => `${first}-${++ids}`, now: () => new Date().toISOString() }, storeChanges());
  const copies = fileCopies({ own: store, files, messaging: async () => runtime, identity: async () => identity, now: () => new Date().toISOString(), changed: () => undefined });
  return { runtime, files, copies, store, fingerprint: runtime.fingerprint()! };
}

async function connect(a: MessagingRuntime, b: MessagingRuntime) {
  const link = await a.createConnectLink({ uses: 5, lifetimeSeconds: 3600, includeName: true });
  const scan = readScan(link.address, b.fingerprint());
  if (scan.kind !== "link") throw new Error("not a link");
  await b.sendConnectRequest(await b.openConnectLink(scan.linkId, scan.fragment), { anonymous: false });
  const [request] = await a.incomingRequests();
  await a.acceptRequest(request.requestId);
  await b.drain();
}

const receivedFiles = async (who: { runtime: MessagingRuntime }, from: string) =>
  (await who.runtime.read.messages(directConversationId(from))).filter((m) => m.direction === "received" && m.type === "file");
const liveFiles = async (who: { files: ReturnType<typeof filesService> }) => (await who.files.list({ profileId: "human" })).map((f) => f.id);

describe("copies of Files", () => {
  it("travel sealed; saving makes one File of the recipient's own, however often pressed; later edits stay with the sender", async () => {
    const ada = await account("Ada");
    const bob = await account("Bob");
    await connect(ada.runtime, bob.runtime);
    const text = `# Garden plan\n\n${"Tomatoes by the south wall. ".repeat(4000)}`;
    const note = await ada.files.create({ title: "Garden plan", content: text });
    expect(await ada.copies.send(String(note.id), [{ fingerprint: bob.fingerprint, name: "Bob" }])).toEqual([]);
    expect((await bob.runtime.drain()).stored).toBe(1);
    const [message] = await receivedFiles(bob, ada.fingerprint);
    const read = readFileCopy(message.content);
    expect(read.ok && [read.copy.title, read.copy.format]).toEqual(["Garden plan", "markdown"]);
    // The text itself is not in the message: it is over the size of one.
    expect(String(message.content)).not.toContain("Tomatoes");

    const opened = await ada.files.open(String(note.id));
    await ada.files.save(opened!, { content: "# Garden plan\n\nChanged after sending." });
    const ids = await Promise.all([bob.copies.save(String(message.id)), bob.copies.save(String(message.id)), bob.copies.save(String(message.id))]);
    expect(new Set(ids)).toEqual(new Set([copiedFileId(String(message.id))]));
    expect(await bob.copies.save(String(message.id))).toBe(ids[0]);
    expect(await liveFiles(bob)).toEqual([ids[0]]);
    expect((await bob.files.open(ids[0]))?.file.content).toBe(text);
    expect((await receivedFiles(bob, ada.fingerprint))[0].importedAs).toBe(ids[0]);
  }, 60_000);

  it("names who could not be reached, and refuses copies whose data is missing, changed or gone", async () => {
    const ada = await account("Ada");
    const bob = await account("Bob");
    const cy = await account("Cy");
    await connect(ada.runtime, bob.runtime);
    const note = await ada.files.create({ title: "Recipe", content: "Flour, water, salt." });
    // Cy is no contact of Ada's.
    expect(await ada.copies.send(String(note.id), [{ fingerprint: bob.fingerprint, name: "Bob" }, { fingerprint: cy.fingerprint, name: "Cy" }])).toEqual(["Cy"]);
    await bob.runtime.drain();
    const [good] = await receivedFiles(bob, ada.fingerprint);
    const read = readFileCopy(good.content);
    if (!read.ok) throw new Error(read.reason);

    const forged = async (content: unknown) => {
      await ada.runtime.send(directConversationId(bob.fingerprint), "file", JSON.stringify(content));
      await bob.runtime.drain();
      return (await receivedFiles(bob, ada.fingerprint)).at(-1)!;
    };
    const { data, ...withoutData } = read.copy;
    const otherKey = crypto.generateVaultKey();
    const cases: [string, unknown, string][] = [
      ["no data", withoutData, NO_FILE_DATA],
      ["another key", { ...read.copy, data: { ...data, key: Buffer.from(otherKey).toString("base64") } }, NO_FILE_DATA],
      ["another digest", { ...read.copy, data: { ...data, sha256: "0".repeat(64) } }, NO_FILE_DATA],
      ["an attachment nobody uploaded", { ...read.copy, data: { ...data, mediaId: `md_${"A".repeat(22)}` } }, NOT_FETCHED],
    ];
    for (const [name, content, reason] of cases) {
      const m = await forged(content);
      await expect(bob.copies.save(String(m.id)), name).rejects.toThrow(reason);
    }
    expect(await liveFiles(bob)).toEqual([]);
    expect((await receivedFiles(bob, ada.fingerprint)).filter((m) => m.importedAs)).toEqual([]);
    // The good one still saves.
    expect(await bob.copies.save(String(good.id))).toBe(copiedFileId(String(good.id)));
  }, 60_000);
});
