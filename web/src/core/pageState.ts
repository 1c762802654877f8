// Per-session page state: one record per area, in memory only, reset when
// the page loads; each setter merges a partial record.
import { createStore } from "solid-js/store";
import { todayIso } from "./router/shortcuts";

export function initialPageState(today = new Date()) {
  return {
    notes: { search: "", selectedFolder: null as string | null, selectedTags: [] as string[], showOrganize: true, sortBy: "updated", sortOrder: "desc" as "asc" | "desc" },
    calendar: { viewMode: "month", selectedDate: todayIso(today) },
    tasks: { activeTab: "inbox" },
    desk: {
      activeTab: "files", selectedFolder: null as string | null, selectedTags: [] as string[], showOrganize: true, tagPanelSelectedIds: [] as string[],
      timeFilter: null as string | null, fileTypeFilter: "all", scope: "mine", selectedSharedGroup: null as string | null, scrollTop: 0,
      graphPanX: 0, graphPanY: 0, graphZoom: 1, graphSelectedNodeKey: null as string | null,
    },
    listen: { activeTab: "library", selectedPlaylistTagId: null as string | null, selectedPodcastId: null as string | null },
    connect: { activeTab: "conversations" },
  };
}

export type PageState = ReturnType<typeof initialPageState>;

export function createPageState(today = new Date()) {
  const [state, setState] = createStore(initialPageState(today));
  const setter = <K extends keyof PageState>(area: K) => (patch: Partial<PageState[K]>) => setState(area, (prev) => ({ ...prev, ...patch }));
  return {
    state,
    setNotes: setter("notes"), setCalendar: setter("calendar"), setTasks: setter("tasks"),
    setDesk: setter("desk"), setListen: setter("listen"), setConnect: setter("connect"),
  };
}
