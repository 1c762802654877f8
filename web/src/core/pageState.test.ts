import { describe, expect, it } from "vitest";
import { createPageState } from "./pageState";

describe("page state", () => {
  it("starts with the first values and merges partial records", () => {
    const p = createPageState(new Date(2026, 2, 7));
    expect(p.state.calendar).toEqual({ viewMode: "month", selectedDate: "2026-03-07" });
    p.setDesk({ scrollTop: 120, graphZoom: 2 });
    expect(p.state.desk).toMatchObject({ activeTab: "files", scrollTop: 120, graphZoom: 2, fileTypeFilter: "all" });
    p.setNotes({ sortOrder: "asc" });
    expect(p.state.notes).toMatchObject({ sortBy: "updated", sortOrder: "asc", showOrganize: true });
  });
});
