// Oru, the assistant: its conversations, quick capture and chat panel.
import { defineArea } from "../../core/feature";
import { ORU_CAPTURE_EVENT, TOGGLE_ORU_EVENT } from "../../core/events";
import { fires } from "../../core/router/shortcuts";
import { pendingSurface } from "../../ui/placeholders";

export const LEGACY_ORU_MESSAGES_KEY = "ferngrove_oru_messages";
// Taken only when free, so one window titles conversations at a time.
export const ORU_BACKGROUND_TITLES_LOCK = "fg-oru-background-titles";

export default defineArea({
  id: "oru",
  // Until the workspace runtime carries the assistant, its surface is pending.
  routes: [{ path: "/oru/:id?", view: "Oru", title: "Oru", load: pendingSurface, collections: ["files", "tags", "profiles"] }],
  shortcuts: [
    fires("oru-capture", ", c", "creation", "Quick capture", ORU_CAPTURE_EVENT),
    fires("oru-chat", ", p", "navigation", "Toggle Oru chat", TOGGLE_ORU_EVENT),
  ],
  storage: {
    names: [LEGACY_ORU_MESSAGES_KEY, ORU_BACKGROUND_TITLES_LOCK],
    purge: [{ step: "oruMessages", local: [LEGACY_ORU_MESSAGES_KEY] }],
  },
});
