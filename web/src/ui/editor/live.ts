// A rich-text editor bound to a shared File's live document: it edits the
// document's fragment (undo takes back only this person's changes) and
// shows the others' cursors with their names.
import { Extension, type Extensions } from "@tiptap/core";
import Collaboration from "@tiptap/extension-collaboration";
import { yCursorPlugin } from "@tiptap/y-tiptap";
import type * as Y from "yjs";
import type { Awareness } from "y-protocols/awareness";
import "./live.css";

export interface LiveBinding {
  doc: Y.Doc;
  field: string;
  awareness: Awareness;
}

const LiveCursors = (awareness: Awareness) => Extension.create({
  name: "liveCursors",
  addProseMirrorPlugins: () => [yCursorPlugin(awareness)],
});

// What the editor adds when bound; its own history has to be left out.
export const liveExtensions = (live: LiveBinding | undefined): Extensions =>
  live ? [Collaboration.configure({ document: live.doc, field: live.field }), LiveCursors(live.awareness)] : [];

// The class the others' cursors are drawn with: printing and exports
// leave them out.
export const LIVE_CURSOR_CLASS = "ProseMirror-yjs-cursor";
