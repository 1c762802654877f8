// A folder this account shared, after the share: the notes added to it or
// to its sub-folders go to its people as part of that share, once; a note
// whose sharing its owner stopped stays unshared; only the owner's writes
// in this window start a look. And the embedded Files of a shared note:
// what could not come along is counted for the owner's notice.
import { describe, expect, it } from "vitest";
import { memoryCredentials } from "./testing/credentials";
import { storeChanges } from "../workspace/changes";
import type { FilesService } from "../workspace/files";
import type { FoldersService } from "../workspace/folders";
import { COLLAB_FOLDER_PREFIX, collabRuntime, mergeRecipients, type CollabRuntime, type FolderShare } from "./runtime";
import type { CollabService } from "./service";
import { embeddedNotShared, folderTree, followSharedFolders, shareEmbedded, sharedNotice } from "./fileShare";
import type { MessagingRuntime } from "../messaging/runtime";
import type { RecordStore } from "../store/records";

const ME = "a".repeat(32);
const BOB = "b".repeat(32);
const CY = "c".repeat(32);

// The owner's runtime over a service and a messaging runtime that record
// what they are asked.
function owner() {
  const credentials = memoryCredentials();
  const groups: { fingerprint: string; role: string }[][] = [];
  const invites: { to: string; payload: Record<string, unknown> }[] = [];
  let n = 0;
  const service = {
    createGroup: async (members: { fingerprint: string; role: string }[]) => { groups.push(members); return { groupId: `cg_${++n}` }; },
    createDoc: async () => ({ docId: `cd_${++n}` }),
    postUpdate: async () => ({ seq: 1 }),
    setMember: async () => ({}),
    endGroup: async () => ({ ended: true }),
  } as unknown as CollabService;
  const messaging = {
    ready: async () => ({ fingerprint: ME }),
    read: { profile: async () => ({ displayName: "Ada" }) },
    send: async (conversation: string, _type: string, content: string) => {
      invites.push({ to: conversation, payload: JSON.parse(content) as Record<string, unknown> });
      return { status: "sent" };
    },
  } as unknown as MessagingRuntime;
  const runtime = collabRuntime({
    credentials: async () => credentials, messaging: async () => messaging, service,
    cipher: { encryptBlob: (b) => b, decryptBlob: (b) => b }, store: {} as RecordStore,
    acceptInvite: async () => ({}), changed: () => undefined, socketUrl: async () => "ws://unused",
  });
  return { runtime, credentials, groups, invites };
}

const note = (fileId: string, content = `# ${fileId}`) => ({ fileId, title: fileId, content: async () => content });

describe("a shared folder's later notes", () => {
  it("reach the folder's people once, in the folder's share; a stopped one stays out", async () => {
    const o = owner();
    await o.runtime.shareFolder({
      folderId: "fo_trip", folderName: "Trip", recipients: [{ fingerprint: BOB, role: "editor" }],
      files: async () => [{ fileId: "n_first", title: "First", content: "# First" }],
    });
    const share = (await o.runtime.folderShares())[0];
    expect(share).toMatchObject({ folderId: "fo_trip", name: "Trip", owner: ME, recipients: [{ fingerprint: BOB, role: "editor" }] });

    // Its note stops being shared: the folder remembers it.
    await o.runtime.stopSharing("n_first");
    const after = (await o.runtime.folderShares())[0];
    expect(after.stopped).toEqual(["n_first"]);

    o.invites.length = 0;
    const done = await o.runtime.followFolder(after, [note("n_first"), note("n_added"), note("n_blank", " \n"), note("n_deeper")]);
    expect(done).toEqual({ shared: 2, failed: 0 });
    expect(o.invites.map((i) => [i.to.includes(BOB), i.payload.title, i.payload.folderShareId, i.payload.folderName]))
      .toEqual([[true, "n_added", "fo_trip", "Trip"], [true, "n_deeper", "fo_trip", "Trip"]]);

    // A second look finds nothing new to send.
    expect(await o.runtime.followFolder(after, [note("n_first"), note("n_added"), note("n_deeper")])).toEqual({ shared: 0, failed: 0 });
    expect(o.invites).toHaveLength(2);
  });

  it("adds up the people of several shares of one folder, each with the role chosen last", async () => {
    const o = owner();
    const files = async () => [];
    await o.runtime.shareFolder({ folderId: "fo_1", folderName: "Plans", recipients: [{ fingerprint: BOB, role: "viewer" }], files });
    await o.runtime.shareFolder({ folderId: "fo_1", folderName: "Plans", recipients: [{ fingerprint: BOB, role: "editor" }, { fingerprint: CY, role: "commenter" }], files });
    expect((await o.runtime.folderShares())[0].recipients).toEqual([{ fingerprint: BOB, role: "editor" }, { fingerprint: CY, role: "commenter" }]);
    expect(mergeRecipients([], [])).toEqual([]);
  });

  it("are not sent from a device of someone else, nor with a kept entry that does not read", async () => {
    const o = owner();
    const theirs: FolderShare = { v: 1, folderId: "fo_x", name: "X", owner: BOB, recipients: [{ fingerprint: CY, role: "editor" }] };
    expect(await o.runtime.followFolder(theirs, [note("n_1")])).toEqual({ shared: 0, failed: 0 });
    o.credentials.map.set(COLLAB_FOLDER_PREFIX + "fo_bad", "{not json");
    o.credentials.map.set(COLLAB_FOLDER_PREFIX + "fo_odd", JSON.stringify({ v: 1, folderId: "fo_odd", owner: ME, recipients: [{ fingerprint: "nope", role: "editor" }] }));
    expect((await o.runtime.folderShares()).map((f) => [f.folderId, f.recipients])).toEqual([["fo_odd", []]]);
    expect(o.groups).toHaveLength(0);
  });
});

describe("the folders of a shared folder", () => {
  it("are found however deep, a loop followed once", () => {
    const cases: [string, { id: string; parentId: string | null }[], string, string[]][] = [
      ["alone", [{ id: "a", parentId: null }], "a", ["a"]],
      ["two levels, a sibling left out", [{ id: "a", parentId: null }, { id: "b", parentId: "a" }, { id: "c", parentId: "b" }, { id: "d", parentId: null }], "a", ["a", "b", "c"]],
      ["listed before their parent", [{ id: "c", parentId: "b" }, { id: "b", parentId: "a" }, { id: "a", parentId: null }], "a", ["a", "b", "c"]],
      ["a loop", [{ id: "a", parentId: "b" }, { id: "b", parentId: "a" }], "a", ["a", "b"]],
    ];
    for (const [what, folders, root, want] of cases) expect([...folderTree(folders, root)].sort(), what).toEqual(want);
  });
});

describe("following shared folders", () => {
  it("looks once after this window's own writes, never after others'", async () => {
    const changes = storeChanges();
    let looks = 0;
    const collab = { folderShares: async () => { looks++; return []; } } as unknown as CollabRuntime;
    const follow = followSharedFolders({ collab, files: {} as FilesService, folders: {} as FoldersService, changes, delayMs: 5 });
    const settle = () => new Promise((r) => setTimeout(r, 30));
    changes.report(["files"], "elsewhere");
    await settle();
    expect(looks).toBe(0);
    changes.report(["tags"]);
    await settle();
    expect(looks).toBe(0);
    changes.report(["files"]);
    changes.report(["folders"]);
    await settle();
    expect(looks).toBe(1);
    follow.stop();
    changes.report(["files"]);
    await settle();
    expect(looks).toBe(1);
  });
});

describe("a shared note's embedded Files", () => {
  it("go along where they can; the others are counted for the notice", async () => {
    const listed = [
      { id: "n_map", title: "Map", format: "markdown" },
      { id: "s_budget", title: "Budget", format: "sheet" },
      { id: "shared-cd_9", title: "Theirs", format: "markdown" },
      { id: "n_old", title: "Old", format: "markdown", trashedAt: "2027-01-01T00:00:00.000Z" },
    ];
    const files = {
      list: async () => listed,
      open: async (id: string) => ({ file: { id, content: `# ${id}` } }),
    } as unknown as FilesService;
    const sharedIds: string[] = [];
    const collab = {
      shareFile: async (input: { fileId: string }) => {
        if (input.fileId.startsWith("shared-")) throw new Error("v2_collab_owner_only");
        sharedIds.push(input.fileId);
        return { failed: 0 };
      },
    } as unknown as CollabRuntime;
    const content = "# Trip\n{{embed [[Map]]}}\n{{embed [[map]]}}\n{{embed [[Budget]]}}\n{{embed [[Theirs]]}}\n{{embed [[Ghost]]}}\n{{embed [[Old]]}}\n`{{embed [[Budget]]}}`";
    const left = await shareEmbedded({ collab, files }, { fileId: "n_trip", content, recipients: [{ fingerprint: BOB, role: "editor" }] });
    expect(sharedIds).toEqual(["n_map"]);
    expect(left).toBe(2);
    expect(await shareEmbedded({ collab, files }, { fileId: "n_trip", content: "No embeds", recipients: [] })).toBe(0);
  });

  it("says what did not come along", () => {
    expect(embeddedNotShared(2)).toBe("The main file was shared, but 2 embedded file(s) could not be shared.");
    const cases: [number, number, string][] = [
      [0, 0, "The note is shared."],
      [0, 1, "The main file was shared, but 1 embedded file(s) could not be shared."],
      [1, 0, "The note was shared, but 1 invitation didn't go out. Share again to retry."],
      [2, 3, "The note was shared, but 2 invitations didn't go out. Share again to retry. The main file was shared, but 3 embedded file(s) could not be shared."],
    ];
    for (const [failed, left, text] of cases) expect(sharedNotice(failed, left)).toBe(text);
  });
});
