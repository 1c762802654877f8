// A shared File's comments between two members' devices, over two Yjs
// documents kept in step and the real record store engine: what one writes
// the other reads, replies to and resolves; an entry whose signature does
// not hold, or that a viewer wrote, is left out.
import { generateKeyPairSync, sign, type KeyObject } from "node:crypto";
import { describe, expect, it } from "vitest";
import * as Y from "yjs";
import { loadWasm } from "../engines/loadWasm";
import { loadComments, type CommentMembers } from "../store/comments";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { sharedComments } from "./commentChannel";

const engine = loadWasm(() => loadTestStore(), "@ferngrove/store-wasm");
const comments = () => loadComments(engine);

function person(fingerprint: string, name: string) {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x as string, "base64url");
  return { fingerprint, name, publicKey: raw.toString("base64"), privateKey };
}
const ada = person("a".repeat(32), "Ada");
const bob = person("b".repeat(32), "Bob");
const cy = person("c".repeat(32), "Cy");
const members: CommentMembers = {
  [ada.fingerprint]: { signingKey: ada.publicKey, role: "owner" },
  [bob.fingerprint]: { signingKey: bob.publicKey, role: "editor" },
  [cy.fingerprint]: { signingKey: cy.publicKey, role: "viewer" },
};
const file = { id: "note-1", format: "markdown", profileId: "human" };

// Two documents that pass every update to each other, as the service would.
function linkedDocs() {
  const a = new Y.Doc(), b = new Y.Doc();
  a.on("update", (u: Uint8Array, origin: unknown) => { if (origin !== "peer") Y.applyUpdate(b, u, "peer"); });
  b.on("update", (u: Uint8Array, origin: unknown) => { if (origin !== "peer") Y.applyUpdate(a, u, "peer"); });
  return [a, b] as const;
}

let clock = 0;
const now = () => new Date(Date.UTC(2027, 0, 10, 9, 0, clock++)).toISOString();
let ids = 0;
function device(doc: Y.Doc, who: ReturnType<typeof person>, refused: string[] = []) {
  return sharedComments({
    comments, entries: doc.getMap("comments"), file: () => file, me: { fingerprint: who.fingerprint, name: who.name },
    sign: (bytes) => sign(null, bytes, who.privateKey as KeyObject).toString("base64"),
    members: () => members, newId: () => `cm-${++ids}`, now, refused: (id) => refused.push(id),
  });
}

describe("comments of a shared File", () => {
  it("reach the other member, who replies and resolves; the author edits; deletion reaches both", async () => {
    const [da, db] = linkedDocs();
    const a = device(da, ada), b = device(db, bob);
    let seen = 0;
    const off = b.subscribe(() => seen++);
    const root = await a.add(file.id, { body: "Check the dates", anchor: { kind: "passage", from: 0, to: 4, quote: "Trip" } });
    expect(seen).toBeGreaterThan(0);
    off();
    const onB = await b.list(file.id);
    expect(onB).toMatchObject([{ id: root.id, body: "Check the dates", author: { fingerprint: ada.fingerprint, name: "Ada" } }]);

    const reply = await b.add(file.id, { body: "Moved to Friday", anchor: { kind: "file" }, parentId: root.id });
    expect(reply.anchor).toEqual(root.anchor);
    await b.resolve(file.id, root.id, true);
    // Ada edits her comment while Bob's resolution travels: both stay.
    await a.edit(file.id, root.id, "Check the dates twice");
    const onA = await a.list(file.id);
    expect(onA.map((c) => c.body)).toEqual(["Check the dates twice", "Moved to Friday"]);
    expect(onA[0]).toMatchObject({ resolved: true, resolvedBy: { fingerprint: bob.fingerprint, name: "Bob" } });
    await expect(b.edit(file.id, root.id, "mine now")).rejects.toThrow("v2_file_comment_not_author");

    // The owner may delete anyone's thread; it goes for both devices.
    await a.remove(file.id, root.id);
    expect(await b.list(file.id)).toEqual([]);
  });

  it("leaves out what does not verify and what a viewer wrote", async () => {
    const [da, db] = linkedDocs();
    const refused: string[] = [];
    const a = device(da, ada, refused), c = device(db, cy);
    const real = await a.add(file.id, { body: "Real", anchor: { kind: "file" } });
    // A viewer's device writes anyway; the others do not take it.
    const viewers = await c.add(file.id, { body: "From a viewer", anchor: { kind: "file" } });
    // Someone changes Ada's text in the shared document without her key.
    const map = db.getMap("comments");
    map.set(`c:${real.id}`, { ...(map.get(`c:${real.id}`) as object), body: "Forged" });
    expect(await a.list(file.id)).toEqual([]);
    expect(refused.sort()).toEqual([real.id, viewers.id].sort());
  });
});
