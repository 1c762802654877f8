// In-page events: window events of these names with a detail object. Areas
// meet through them (and through core services), never by importing each
// other.
export const OPEN_ROUTE_EVENT = "fg:open-route";
export const QUICK_SEARCH_EVENT = "fg:quick-search";
export const NEW_NOTE_EVENT = "fg:new-note";
export const ORU_CAPTURE_EVENT = "fg:oru-capture";
export const TOGGLE_ORU_EVENT = "fg:toggle-oru";
// A screen hands Oru a text to ask about (detail {text}): it opens in the
// composer of a new conversation, for the user to finish and send.
export const ORU_ASK_EVENT = "fg:oru-ask";
export const TOGGLE_SIDEBAR_EVENT = "fg:toggle-sidebar";
// A file's editor entered or left focus mode (detail {active}).
export const FOCUS_MODE_EVENT = "fg:focus-mode";
export const FILE_RESTORED_EVENT = "fg:file-restored";
// The assistant is about to change a stored document (detail {actionId,
// waitUntil(promise)}), and has done so (detail {actionId}).
export const ORU_BARRIER_START_EVENT = "fg:oru-action-barrier-start";
export const ORU_BARRIER_FINISH_EVENT = "fg:oru-action-barrier-finish";
// The inbox's unread count changed (detail {count}), for the badge of the
// screen that shows it.
export const MAIL_BADGE_EVENT = "fg:mail-badge";
