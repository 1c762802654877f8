// The note editor: CodeMirror with the Markdown language, the note
// conventions' marks and suggestions, the editing keys, search, the modes
// and local images. A wiki link opens when clicked (its text is edited
// with the keyboard); a tag opens with Ctrl or Cmd held.
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import { EditorView, keymap, placeholder } from "@codemirror/view";
import { defaultKeymap, historyKeymap, indentWithTab } from "@codemirror/commands";
import { autocompletion, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { searchKeymap } from "@codemirror/search";
import { editingBasics } from "../../../ui/editor/basics";
import { markdown } from "./language";
import { conventionMarks, tagAt, wikiLinkAt } from "./decorations";
import { noteCompletions, type SuggestionSources } from "./completion";
import { focusMode, modeExtensions, outlineMode, typewriterMode } from "./modes";
import { localImages, type ObjectUrls } from "./images";
import { makeTaskButtons } from "./taskItems";
import { focusingExtensions } from "./focusing";
import { keyboardAware } from "../../../ui/editor/keyboardInset";

export interface EditorHooks {
  // The text changed (read it from the view when needed: a note may be
  // large, and this runs on every keystroke).
  changed(): void;
  blurred(): void;
  saveNow(): void;
  leaveFocusMode(): boolean;
  openLink(title: string): void;
  openTag(name: string): void;
  sources: SuggestionSources;
  chooseBlock: (b: { id: string | null; fileId: string; text: string }) => Promise<string | null>;
  urls: ObjectUrls;
  suggestionDelay(): number;
  // Makes the line starting at `at` a task linked from the note.
  promoteLine?(at: number): void;
}

export interface EditorModes {
  focus: boolean;
  typewriter: boolean;
  outline: boolean;
}

// Whether the text can be edited changes while the note is open (a shared
// note whose role changes, or that is no longer shared).
const editable = new Compartment();

export function setReadOnly(view: EditorView, readOnly: boolean): void {
  view.dispatch({ effects: editable.reconfigure(EditorState.readOnly.of(readOnly)) });
}

// `extra`: what binds the editor to something else (a shared note's live text).
export function createNoteEditor(parent: HTMLElement, doc: string, hooks: EditorHooks, modes: EditorModes, readOnly: boolean, extra: Extension[] = []): EditorView {
  const extensions: Extension[] = [
    ...extra,
    ...editingBasics(),
    autocompletion({ override: [noteCompletions(hooks.sources, hooks.chooseBlock)], activateOnTypingDelay: hooks.suggestionDelay() }),
    markdown(),
    conventionMarks,
    localImages(hooks.urls),
    readOnly || !hooks.promoteLine ? [] : makeTaskButtons(hooks.promoteLine),
    focusingExtensions,
    keyboardAware,
    EditorView.lineWrapping,
    placeholder("Start writing…"),
    EditorView.contentAttributes.of({ "aria-label": "Note text", "aria-multiline": "true" }),
    editable.of(EditorState.readOnly.of(readOnly)),
    keymap.of([
      { key: "Mod-s", preventDefault: true, run: () => (hooks.saveNow(), true) },
      { key: "Escape", run: () => hooks.leaveFocusMode() },
      ...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...completionKeymap, indentWithTab,
    ]),
    typewriterMode.of(modeExtensions.typewriter(modes.typewriter)),
    focusMode.of(modeExtensions.focus(modes.focus)),
    outlineMode.of(modeExtensions.outline(modes.outline)),
    EditorView.updateListener.of((u) => {
      if (u.docChanged) hooks.changed();
      if (u.focusChanged && !u.view.hasFocus) hooks.blurred();
    }),
    EditorView.domEventHandlers({
      // On press, not click: the press redraws the line (the cursor and the
      // active line move into it), and a click whose press target left the
      // page never fires.
      mousedown(event, view) {
        if (event.button !== 0 || event.shiftKey || event.altKey) return false;
        const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
        if (pos === null) return false;
        const link = wikiLinkAt(view, pos);
        if (link) {
          event.preventDefault();
          hooks.openLink(link);
          return true;
        }
        const tag = tagAt(view, pos);
        if (tag && (event.ctrlKey || event.metaKey)) {
          event.preventDefault();
          hooks.openTag(tag);
          return true;
        }
        return false;
      },
    }),
  ];
  return new EditorView({ parent, state: EditorState.create({ doc, extensions }) });
}

export function setMode(view: EditorView, mode: keyof EditorModes, on: boolean): void {
  const compartment = mode === "focus" ? focusMode : mode === "typewriter" ? typewriterMode : outlineMode;
  view.dispatch({ effects: compartment.reconfigure(modeExtensions[mode](on)) });
}
