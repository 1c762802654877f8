// Comments on a File over the real record store engine: a thread with its
// reply, an edit, resolving, deleting a thread with its replies, and the
// refusals a panel shows.
import { describe, expect, it } from "vitest";
import { testWorkspace } from "./testing/workspace";

const workspace = testWorkspace();

async function note() {
  const { s } = await workspace.open();
  const id = String((await s.files.create({ title: "Trip", content: "Book the train." })).id);
  return { s, id };
}

describe("comments on a File", () => {
  it("keep a thread in order: its reply on the thread's anchor, edits, resolution and deletion", async () => {
    const { s, id } = await note();
    const passage = { kind: "passage" as const, from: 5, to: 14, quote: "the train" };
    const root = await s.comments.add(id, { body: "Which one?", anchor: passage });
    const later = await s.comments.add(id, { body: "Hotel too", anchor: { kind: "file" } });
    const reply = await s.comments.add(id, { body: "The 8:05", anchor: { kind: "file" }, parentId: root.id });
    expect(reply.anchor).toEqual(passage);
    const order = (await s.comments.list(id)).map((c) => c.body);
    expect(order.indexOf("The 8:05")).toBe(order.indexOf("Which one?") + 1);
    expect(order.sort()).toEqual(["Hotel too", "The 8:05", "Which one?"]);

    const edited = await s.comments.edit(id, reply.id, "  The 8:05 train ");
    expect(edited).toMatchObject({ body: "The 8:05 train", parentId: root.id });
    expect(edited.editedAt).not.toBeNull();
    expect((await s.comments.resolve(id, root.id, true)).resolved).toBe(true);
    await expect(s.comments.resolve(id, reply.id, true)).rejects.toThrow("v2_file_comment_reply_not_resolvable");

    await s.comments.remove(id, root.id);
    expect((await s.comments.list(id)).map((c) => c.id)).toEqual([later.id]);
    await expect(s.comments.add(id, { body: "Late", anchor: passage, parentId: root.id })).rejects.toThrow("v2_file_comment_parent_missing");
  });

  it.each([
    ["an empty text", { body: "   ", anchor: { kind: "file" } }, "v2_file_comment_empty: Write something first."],
    ["a cell in a note", { body: "x", anchor: { kind: "cell", pageId: "p", rowId: "r", columnId: "c" } },
      "v2_file_comment_anchor_kind: cell anchors are not for markdown Files"],
  ])("refuse %s", async (_, input, error) => {
    const { s, id } = await note();
    await expect(s.comments.add(id, input as never)).rejects.toThrow(error);
    expect(await s.comments.list(id)).toEqual([]);
  });

  it("are refused on a File that is gone", async () => {
    const { s } = await workspace.open();
    await expect(s.comments.add("missing", { body: "x", anchor: { kind: "file" } })).rejects.toThrow("v2_file_not_found");
  });
});
