// What every text editor of the application does alike: undo history, the
// drawn selection and active line, indentation and brackets as typed, and
// search with the selection's other matches marked.
import type { Extension } from "@codemirror/state";
import { drawSelection, highlightActiveLine } from "@codemirror/view";
import { history } from "@codemirror/commands";
import { closeBrackets } from "@codemirror/autocomplete";
import { highlightSelectionMatches, search } from "@codemirror/search";
import { bracketMatching, indentOnInput } from "@codemirror/language";

export const editingBasics = (): Extension[] => [
  history(),
  drawSelection(),
  highlightActiveLine(),
  indentOnInput(),
  bracketMatching(),
  closeBrackets(),
  search({ top: true }),
  highlightSelectionMatches(),
];
