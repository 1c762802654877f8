// The Script editor: CodeMirror with the TypeScript grammar, highlighting
// from the theme's variables, completion of the `fg.` API, the line an
// error points at marked, and Ctrl/⌘+Enter to run.
import { EditorState, StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, EditorView, keymap, lineNumbers, type DecorationSet } from "@codemirror/view";
import { defaultKeymap, historyKeymap, indentWithTab } from "@codemirror/commands";
import { autocompletion, closeBracketsKeymap, completionKeymap, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { javascript } from "@codemirror/lang-javascript";
import { searchKeymap } from "@codemirror/search";
import { editingBasics } from "../../ui/editor/basics";
import { tags as t } from "@lezer/highlight";
import { FG_API } from "./api";

const style = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.definitionKeyword], color: "var(--fg-accent-primary, #353d6d)", fontWeight: "600" },
  { tag: [t.string, t.special(t.string), t.regexp], color: "var(--fg-success, #1f7a3d)" },
  { tag: [t.number, t.bool, t.null], color: "var(--fg-warning, #9a5b00)" },
  { tag: [t.lineComment, t.blockComment], color: "var(--fg-fg-muted, #5a665e)", fontStyle: "italic" },
  { tag: [t.typeName, t.className], color: "var(--fg-link, #2563eb)" },
  { tag: [t.propertyName], color: "var(--fg-fg-primary, #1d2a22)" },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: "var(--fg-link, #2563eb)" },
]);

// After "fg." (and "fg.datetime."): the API's members with their use.
export function fgCompletions(context: CompletionContext): CompletionResult | null {
  const word = context.matchBefore(/\bfg\.(?:datetime\.)?\w*$/);
  if (!word) return null;
  const inDatetime = word.text.startsWith("fg.datetime.");
  const from = word.from + (inDatetime ? "fg.datetime.".length : "fg.".length);
  const options = FG_API.filter((m) => (m.name.startsWith("datetime.") ? inDatetime : !inDatetime)).map((m) => ({
    label: inDatetime ? m.name.slice("datetime.".length) : m.name,
    detail: m.signature,
    info: m.info,
    type: m.signature.startsWith("(") ? "function" : "property",
  }));
  return { from, options, validFor: /^\w*$/ };
}

const setErrorLine = StateEffect.define<number | null>();
const errorLineField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(setErrorLine)) continue;
      if (e.value === null || e.value < 1 || e.value > tr.state.doc.lines) deco = Decoration.none;
      else deco = Decoration.set([Decoration.line({ class: "script-error-line", attributes: { "data-error-line": String(e.value) } }).range(tr.state.doc.line(e.value).from)]);
    }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// Marks the line an error points at (null clears it); with a column, the
// cursor goes there.
export function markErrorLine(view: EditorView, at: { line: number; column?: number } | null, focus = false) {
  const effects = [setErrorLine.of(at?.line ?? null)];
  if (at && focus && at.line >= 1 && at.line <= view.state.doc.lines) {
    const line = view.state.doc.line(at.line);
    const pos = Math.min(line.from + Math.max(0, (at.column ?? 1) - 1), line.to);
    view.dispatch({ effects, selection: { anchor: pos }, scrollIntoView: true });
    view.focus();
  } else view.dispatch({ effects });
}

export interface ScriptEditorHooks {
  changed(): void;
  run(): void;
  saveNow(): void;
}

export function createScriptEditor(parent: HTMLElement, doc: string, hooks: ScriptEditorHooks, readOnly: boolean): EditorView {
  const extensions: Extension[] = [
    lineNumbers(),
    ...editingBasics(),
    javascript({ typescript: true }),
    syntaxHighlighting(style),
    autocompletion({ override: [fgCompletions] }),
    errorLineField,
    EditorState.tabSize.of(2),
    EditorState.readOnly.of(readOnly),
    EditorView.contentAttributes.of({ "aria-label": "Script source", "aria-multiline": "true", spellcheck: "false" }),
    keymap.of([
      { key: "Mod-Enter", preventDefault: true, run: () => (hooks.run(), true) },
      { key: "Mod-s", preventDefault: true, run: () => (hooks.saveNow(), true) },
      ...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...completionKeymap, indentWithTab,
    ]),
    EditorView.updateListener.of((u) => {
      if (u.docChanged) hooks.changed();
    }),
  ];
  return new EditorView({ parent, state: EditorState.create({ doc, extensions }) });
}
