// The mailbox drain against the service double: 1,000 sealed messages from
// a contact drained into the store (pages read, each envelope's signature
// and seal checked, stored through the identity plans one transaction a
// message, then acknowledged) against the same records written through the
// same plans into the same kind of store, without crypto or network
// (target <= 2x). Rounds alternate; the median of each is printed.
import { test } from "vitest";
import { startDouble, type RunningDouble } from "../../tests/service-double/spawn.mjs";
import { loadTestStore } from "../../web/scripts/test-store.mjs";
import { crypto } from "../../web/src/core/engines/crypto";
import { loadWasm } from "../../web/src/core/engines/loadWasm";
import type { CredentialStore } from "../../web/src/core/credentials";
import { readScan } from "../../web/src/core/messaging/links";
import { directConversationId, messagingRuntime, type MessagingRuntime } from "../../web/src/core/messaging/runtime";
import { messagingService, type Requester } from "../../web/src/core/messaging/service";
import { openEnvelope, sealEnvelope, type Keys } from "../../web/src/core/messaging/wire";
import { applyPlan, loadIdentity, type IdentityAdapter } from "../../web/src/core/store/identity";
import { memoryRecordStore } from "../../web/src/core/store/testing/memoryStore";

const N = 1_000;
const ROUNDS = 3;
const median = (xs: number[]) => [...xs].sort((x, y) => x - y)[xs.length >> 1];

function memoryCredentials(): CredentialStore {
  const m = new Map<string, string>();
  return {
    get: async (k) => m.get(k) ?? null, set: async (k, v) => void m.set(k, v), remove: async (k) => void m.delete(k),
    readPrefix: async (p) => Object.fromEntries([...m].filter(([k]) => k.startsWith(p))),
  };
}

let n = 0;
async function account(d: RunningDouble, identity: IdentityAdapter, name: string) {
  const email = `drain${++n}@x.test`;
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
  const store = await memoryRecordStore();
  const runtime = messagingRuntime({
    crypto, identity, store, credentials: memoryCredentials(), service: messagingService(request),
    accountId: session.accountId, deviceId: session.deviceId, origin: "https://app.ferngrove.test",
  });
  await runtime.ready();
  await runtime.setProfile(name, "Bench");
  return { runtime, store, fingerprint: runtime.fingerprint()! };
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

function newKeys(): Keys {
  const pair = crypto.generateMessagingKeyPair();
  const signing = crypto.deriveProfileSigningKeypair(crypto.generateVaultKey(), "acc", "messaging-signing");
  return { fingerprint: crypto.messagingFingerprint(pair.publicKey), publicKey: pair.publicKey, secretKey: pair.secretKey,
    signingPublicKey: signing.publicKey, signingSecretKey: signing.secretKey };
}

const texts = (round: number) => Array.from({ length: N }, (_, i) =>
  `Round ${round}, message ${i}: ${"a chat line of ordinary length about the plans for the weekend ".repeat(1 + (i % 3))}`);

test("draining 1,000 messages from the double against writing the same records without crypto or network", async () => {
  const d = await startDouble(["--control"]);
  try {
    const engine = await loadTestStore();
    const identity = await loadIdentity(loadWasm(async () => engine, "@ferngrove/store-wasm-test"));
    const ada = await account(d, identity, "Ada");
    const bob = await account(d, identity, "Bob");
    await connect(ada.runtime, bob.runtime);
    const fromAda = directConversationId(ada.fingerprint);
    const toBob = directConversationId(bob.fingerprint);
    const contact = await bob.runtime.read.contact(ada.fingerprint);
    const bare = await memoryRecordStore();
    const drains: number[] = [];
    const bares: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const t of texts(round)) await ada.runtime.sendText(toBob, t);

      let t0 = performance.now();
      const drained = await bob.runtime.drain();
      drains.push(performance.now() - t0);
      if (drained.stored !== N) throw new Error(`drained ${JSON.stringify(drained)}`);

      // The same messages, already open, into a store of the same kind
      // holding what Bob's held before the drain.
      if (round === 0) {
        const conversation = await bob.runtime.read.conversation(fromAda);
        await bare.transaction(async (tx) => {
          await tx.put("contacts", contact!);
          await tx.put("conversations", { ...conversation!, unreadCount: 0, lastMessageAt: null, lastMessagePreview: null });
        });
      }
      const stored = (await bob.runtime.read.messages(fromAda)).slice(-N);
      const envelopes = stored.map((m) => ({ messageId: `bare-${m.id as string}`, type: m.type as string, content: m.content as string, sentAt: m.sentAt as string ?? m.createdAt as string }));
      t0 = performance.now();
      for (const envelope of envelopes) {
        await bare.transaction(async (tx) => {
          const existing = (await tx.get("messages", envelope.messageId)) ?? null;
          const current = (await tx.get("conversations", fromAda)) ?? null;
          const plan = identity.receiveMessage({ conversation: current, existing, sender: contact!, conversationId: fromAda, now: new Date().toISOString(), envelope });
          await applyPlan(tx, plan);
        });
      }
      bares.push(performance.now() - t0);
    }
    // What the checks alone cost: the same number of envelopes of the same
    // texts, verified and opened.
    const [x, y] = [newKeys(), newKeys()];
    const sealed = texts(9).map((content, i) => sealEnvelope(crypto, x, { fingerprint: y.fingerprint, publicKey: y.publicKey },
      { v: 1, messageId: `m${i}`, sentAt: new Date().toISOString(), type: "text", content }));
    const t0 = performance.now();
    for (const e of sealed) openEnvelope(crypto, y, { publicKey: x.publicKey, signingKey: x.signingPublicKey }, e);
    const checks = performance.now() - t0;
    const ours = median(drains), anchor = median(bares);
    console.log(`mailbox drain of ${N} messages from the service double into the store: ${ours.toFixed(0)} ms against ${anchor.toFixed(0)} ms writing the same records without crypto or network = ${(ours / anchor).toFixed(2)}x (target <= 2x), of which checking and opening ${checks.toFixed(0)} ms; rounds ${drains.map((x) => x.toFixed(0)).join(", ")} against ${bares.map((x) => x.toFixed(0)).join(", ")}`);
  } finally {
    await d.stop();
  }
}, 600_000);
