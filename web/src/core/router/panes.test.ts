import { describe, expect, it } from "vitest";
import { closePane, focusNext, leaves, openInPane, resetPanes, setRatio, splitPane } from "./panes";

describe("split panes", () => {
  it("split activates the new leaf; closing the active of two activates the other", () => {
    let l = resetPanes("/");
    expect(l.root).toEqual({ kind: "leaf", id: "pane-1", path: "/" });
    l = splitPane(l, "/tasks", "row");
    expect(l.activeId).toBe("pane-3");
    expect(l.root).toMatchObject({ kind: "split", id: "split-2", ratio: 0.5 });
    l = closePane(l, "pane-3");
    expect(l.root).toEqual({ kind: "leaf", id: "pane-1", path: "/" });
    expect(l.activeId).toBe("pane-1");
    expect(closePane(l, "pane-1")).toBe(l);
  });

  it("unknown ids change nothing; focusNext wraps; ratio clamps; openInPane reuses a leaf", () => {
    let l = resetPanes("/");
    expect(splitPane(l, "/x", "row", "pane-9")).toBe(l);
    l = splitPane(l, "/a", "row");
    l = splitPane(l, "/b", "column");
    expect(leaves(l.root).map((x) => x.id)).toEqual(["pane-1", "pane-3", "pane-5"]);
    expect(focusNext(l).activeId).toBe("pane-1");
    expect(setRatio(l, "split-2", 0.05).root).toMatchObject({ ratio: 0.15 });
    expect(setRatio(l, "split-2", 0.99).root).toMatchObject({ ratio: 0.85 });
    expect(openInPane(l, "/a").activeId).toBe("pane-3");
    expect(leaves(openInPane(l, "/c").root).map((x) => x.path)).toEqual(["/", "/a", "/c"]);
  });
});
