// What a recipient keeps of a note shared with it, over the real record
// store engine in memory: only the group's owner (as the service says)
// hands out its key; the File is made once, under the share's own id, and
// a screen asking for it while it is being made waits for it; a key that
// reached this device before its File makes the File; the session's name
// and colour.
import { describe, expect, it } from "vitest";
import { loadWasm } from "../engines/loadWasm";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { memoryRecordStore } from "../store/testing/memoryStore";
import { loadFiles } from "../store/files";
import { bytesToBase64 } from "../../platform/base64";
import { memoryCredentials } from "./testing/credentials";
import { COLLAB_DOC_SHARED, COLLAB_KEY_PREFIX, collabRuntime, liveUser, parseDocShared, SHARED_FILE_PREFIX } from "./runtime";
import type { CollabService } from "./service";

const engine = loadWasm(() => loadTestStore(), "@ferngrove/store-wasm");
const OWNER = "a".repeat(32);
const STRANGER = "b".repeat(32);
const KEY = bytesToBase64(new Uint8Array(32).fill(7));

const shared = (over: Record<string, unknown> = {}) => JSON.stringify({
  type: COLLAB_DOC_SHARED, v: 1, docId: "cd_1", groupId: "cg_1", key: KEY, role: "editor", title: "Plans", format: "markdown", ownerName: "Ann", ...over,
});

async function recipient(groupAnswer: () => Promise<unknown>) {
  const store = await memoryRecordStore();
  const credentials = memoryCredentials();
  const files = await loadFiles(engine);
  const changed: string[][] = [];
  const runtime = collabRuntime({
    credentials: async () => credentials, messaging: async () => { throw new Error("not used"); },
    service: { group: groupAnswer } as unknown as CollabService,
    cipher: { encryptBlob: (b) => b, decryptBlob: (b) => b }, store,
    acceptInvite: async (r) => files.acceptCollabInvite(r), changed: (c) => changed.push(c),
    socketUrl: async () => "ws://unused", now: () => "2027-01-10T09:00:00.000Z",
  });
  const file = (id: string) => store.transaction(async (tx) => (await tx.get("files", id)) ?? null);
  return { runtime, credentials, file, changed };
}

describe("a note shared with this account", () => {
  const fileId = SHARED_FILE_PREFIX + "cd_1";

  it("is kept only from the group's owner, for a document of that group", async () => {
    const cases: [string, unknown, string][] = [
      ["a sender who does not own the group", { owner: OWNER, docs: ["cd_1"], role: "editor" }, STRANGER],
      ["a document of another group", { owner: OWNER, docs: ["cd_2"], role: "editor" }, OWNER],
      ["an account the service no longer has in it", { owner: OWNER, docs: ["cd_1"] }, OWNER],
    ];
    for (const [what, answer, from] of cases) {
      const r = await recipient(async () => answer);
      await r.runtime.received(from, "text", shared());
      expect(r.credentials.map.size, what).toBe(0);
      expect(await r.file(fileId), what).toBeNull();
    }
  });

  it("becomes a File of its own, once, and a screen asking meanwhile waits for it", async () => {
    let answer!: () => void;
    const asked = new Promise<void>((resolve) => { answer = resolve; });
    const r = await recipient(() => asked.then(() => ({ owner: OWNER, docs: ["cd_1"], role: "editor" })));
    const receiving = r.runtime.received(OWNER, "text", shared({ role: "viewer" }));
    // The service is still being asked: the note is on its way.
    const coming = r.runtime.arriving(fileId);
    expect(coming).not.toBeNull();
    expect(await r.file(fileId)).toBeNull();
    answer();
    expect(await coming).toBe(true);
    await receiving;
    const made = await r.file(fileId);
    // The role is the service's word, not the message's.
    expect(made).toMatchObject({ id: fileId, title: "Plans", titleLocked: true, collab: { scopeId: "cd_1", role: "editor", ownerId: OWNER, ownerName: "Ann" } });
    expect(JSON.parse(r.credentials.map.get(COLLAB_KEY_PREFIX + fileId)!)).toMatchObject({ docId: "cd_1", groupId: "cg_1", key: KEY, owner: OWNER });
    // The same message again (another device, a retry) changes nothing.
    await r.runtime.received(OWNER, "text", shared({ title: "Other" }));
    expect(await r.file(fileId)).toMatchObject({ title: "Plans" });
    expect(await r.runtime.arriving("shared-cd_unknown")).toBe(false);
  });

  it("keeps the format it was shared in: a Doc arrives as a Doc, an entry from before formats as a note", async () => {
    const r = await recipient(async () => ({ owner: OWNER, docs: ["cd_1"], role: "editor" }));
    await r.runtime.received(OWNER, "text", shared({ format: "docs" }));
    expect(await r.file(fileId)).toMatchObject({ format: "docs", collab: { scopeId: "cd_1" } });
    expect(JSON.parse(r.credentials.map.get(COLLAB_KEY_PREFIX + fileId)!)).toMatchObject({ format: "docs" });
    const old = await recipient(async () => ({ owner: OWNER, docs: ["cd_1"], role: "editor" }));
    old.credentials.map.set(COLLAB_KEY_PREFIX + fileId, JSON.stringify({
      v: 1, fileId, docId: "cd_1", groupId: "cg_1", key: KEY, role: "editor", owner: OWNER, ownerName: "Ann", title: "Plans",
    }));
    expect(await old.runtime.arriving(fileId)).toBe(true);
    expect(await old.file(fileId)).toMatchObject({ format: "markdown" });
  });

  it("is made from a key that reached this device before its File", async () => {
    const r = await recipient(async () => ({ owner: OWNER, docs: ["cd_1"], role: "editor" }));
    r.credentials.map.set(COLLAB_KEY_PREFIX + fileId, JSON.stringify({
      v: 1, fileId, docId: "cd_1", groupId: "cg_1", key: KEY, role: "editor", owner: OWNER, ownerName: "Ann", title: "Plans",
    }));
    expect(await r.runtime.arriving(fileId)).toBe(true);
    expect(await r.file(fileId)).toMatchObject({ collab: { scopeId: "cd_1" } });
    expect(r.changed).toContainEqual(["files"]);
  });

  it("reads only well-formed invitations", () => {
    expect(parseDocShared("text", shared())).toMatchObject({ docId: "cd_1" });
    for (const bad of [shared({ role: "owner" }), shared({ key: "c2hvcnQ=" }), shared({ v: 2 }), shared({ docId: 5 }), shared({ format: "sheet" }), "not json", "{\"type\":\"profile\"}"]) {
      expect(parseDocShared("text", bad), bad).toBeNull();
    }
  });
});

it("names and colours a person in a session", () => {
  expect(liveUser("Ann Lee", "0168" + "0".repeat(28))).toEqual({ name: "Ann Lee", color: "hsl(0, 70%, 50%)" });
  expect(liveUser("  ", "ffff" + "0".repeat(28))).toEqual({ name: "ffff0000", color: "hsl(15, 70%, 50%)" });
  expect(liveUser(null, null)).toEqual({ name: "Someone", color: "hsl(0, 70%, 50%)" });
});

describe("a folder shared to work on together", () => {
  it("shares each of its notes as one folder share, and a note shared before gets the new people", async () => {
    const credentials = memoryCredentials();
    const sent: { to: string; payload: Record<string, unknown> }[] = [];
    const added: string[] = [];
    let n = 0;
    const service = {
      createGroup: async () => ({ groupId: `cg_${++n}` }),
      createDoc: async (groupId: string, kind = "text") => ({ docId: `cd_${groupId}_${kind}` }),
      postUpdate: async () => ({ seq: 1 }),
      setMember: async (groupId: string, fp: string) => { added.push(`${groupId}:${fp}`); return { fingerprint: fp, role: "editor" }; },
    } as unknown as CollabService;
    const messaging = {
      ready: async () => ({ fingerprint: OWNER }),
      read: { profile: async () => ({ displayName: "Ann" }) },
      send: async (conversation: string, _type: string, content: string) => {
        sent.push({ to: conversation, payload: JSON.parse(content) as Record<string, unknown> });
        return { status: "sent" };
      },
    };
    const runtime = collabRuntime({
      credentials: async () => credentials, messaging: async () => messaging as never, service,
      cipher: { encryptBlob: (b) => b, decryptBlob: (b) => b }, store: await memoryRecordStore(),
      acceptInvite: async () => { throw new Error("not used"); }, changed: () => undefined, socketUrl: async () => "ws://unused",
    });
    await runtime.shareFile({ fileId: "n1", title: "Old", content: "# Old\n", recipients: [{ fingerprint: STRANGER, role: "viewer" }] });
    sent.length = 0;
    const done = await runtime.shareFolder({
      folderId: "f1", folderName: "Trips", recipients: [{ fingerprint: STRANGER, role: "editor" }],
      files: async () => [{ fileId: "n1", title: "Old", content: "# Old\n" }, { fileId: "n2", title: "New", content: "# New\n" }],
    });
    expect(done).toEqual({ shared: 2, failed: 0 });
    // One group was made for the note shared alone, one for the new note.
    expect(n).toBe(2);
    expect(added).toEqual([`cg_1:${STRANGER}`]);
    expect(sent.map((s) => [s.payload.title, s.payload.folderShareId, s.payload.folderName, s.payload.role])).toEqual([
      ["Old", "f1", "Trips", "editor"], ["New", "f1", "Trips", "editor"]]);
    const kept = (id: string) => JSON.parse(credentials.map.get(COLLAB_KEY_PREFIX + id)!) as Record<string, unknown>;
    expect([kept("n1").folderName, kept("n2").folderShareId]).toEqual(["Trips", "f1"]);
    await expect(runtime.shareFolder({ folderId: "f1", folderName: "Trips", recipients: [], files: async () => [] })).rejects.toThrow("Choose someone to share with.");
  });

  it("reaches the recipient with its folder, and a half-named folder is not read", async () => {
    const r = await recipient(async () => ({ owner: OWNER, docs: ["cd_1"], role: "editor" }));
    await r.runtime.received(OWNER, "text", shared({ folderShareId: "f1", folderName: "Trips" }));
    expect(JSON.parse(r.credentials.map.get(COLLAB_KEY_PREFIX + SHARED_FILE_PREFIX + "cd_1")!)).toMatchObject({ folderShareId: "f1", folderName: "Trips" });
    for (const bad of [shared({ folderName: "Trips" }), shared({ folderShareId: "", folderName: "Trips" }), shared({ folderShareId: "f1", folderName: 3 })]) {
      expect(parseDocShared("text", bad), bad).toBeNull();
    }
  });
});
