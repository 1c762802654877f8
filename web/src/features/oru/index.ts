// Oru, the assistant: its conversations, quick capture and the floating
// button of the frame.
import type { Component } from "solid-js";
import { defineArea } from "../../core/feature";
import { oruSlice } from "../../core/data/oru";
import { devicesSlice } from "../../core/data/devices";
import { ORU_CAPTURE_EVENT, TOGGLE_ORU_EVENT } from "../../core/events";
import { fires, type GlobalShortcut } from "../../core/router/shortcuts";
import { HIDE_IN_FOCUS_KEY, SHOW_ORU_KEY, isOruShown, setOruShown } from "./bubble";
import OruFrame from "./OruFrame";
import { LIST_COLLAPSED_KEY, PROVIDER_KEY } from "./setup";
import { TITLES_BUDGET_KEY, TITLES_LOCK } from "./titles";
import { WOKEN_KEY } from "./waker";
import { SERVING_KEY } from "./remoteTexts";

export const LEGACY_ORU_MESSAGES_KEY = "ferngrove_oru_messages";

const toggleShown: GlobalShortcut = {
  id: "oru-show", keys: "ctrl+p", category: "navigation", description: "Show or hide Oru", scope: "global",
  run: () => setOruShown(!isOruShown()),
};

export default defineArea({
  id: "oru",
  data: [oruSlice, devicesSlice],
  routes: [
    { path: "/oru/:id?", view: "Oru", title: "Oru", load: () => import("./OruView"), collections: ["files", "tags", "profiles", "tasks", "events", "folders"] },
    { path: "/ferns/:id?", view: "Ferns", title: "Ferns", load: () => import("./FernsView"), collections: ["ferns", "files", "folders", "profiles"] },
  ],
  shortcuts: [
    fires("oru-capture", ", c", "creation", "Quick capture", ORU_CAPTURE_EVENT),
    fires("oru-chat", ", p", "navigation", "Toggle Oru chat", TOGGLE_ORU_EVENT),
    toggleShown,
  ],
  embeds: [
    { slot: "settings.oru", load: () => import("./ProviderSettings") },
    // The bars take the note's props, which the slot's type does not name.
    { slot: "note.assistant", load: () => import("./NoteBars") as unknown as Promise<{ default: Component }> },
  ],
  frameOverlay: OruFrame,
  storage: {
    names: [LEGACY_ORU_MESSAGES_KEY, TITLES_LOCK, TITLES_BUDGET_KEY, WOKEN_KEY, LIST_COLLAPSED_KEY, PROVIDER_KEY, SERVING_KEY, SHOW_ORU_KEY, HIDE_IN_FOCUS_KEY],
    purge: [{ step: "oruMessages", local: [LEGACY_ORU_MESSAGES_KEY] }],
  },
});
