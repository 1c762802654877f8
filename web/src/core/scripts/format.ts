// Formatting a script with TypeScript's own formatter, and where the cursor
// goes after it. The language service is given the one file and no
// libraries: formatting needs only the syntax.
import ts from "typescript";

export const FORMAT_OPTIONS: ts.FormatCodeSettings = {
  indentSize: 2, tabSize: 2, convertTabsToSpaces: true, newLineCharacter: "\n", indentStyle: ts.IndentStyle.Smart,
  insertSpaceAfterCommaDelimiter: true, insertSpaceAfterSemicolonInForStatements: true, insertSpaceBeforeAndAfterBinaryOperators: true,
  insertSpaceAfterKeywordsInControlFlowStatements: true, insertSpaceAfterFunctionKeywordForAnonymousFunctions: true,
  insertSpaceAfterOpeningAndBeforeClosingNonemptyBraces: true, placeOpenBraceOnNewLineForFunctions: false,
  placeOpenBraceOnNewLineForControlBlocks: false, semicolons: ts.SemicolonPreference.Insert,
};

const FILE = "script.ts";

export interface Formatted { text: string; cursor: number }

export function formatScript(source: string, cursor: number): Formatted {
  const host: ts.LanguageServiceHost = {
    getScriptFileNames: () => [FILE],
    getScriptVersion: () => "1",
    getScriptSnapshot: (name) => (name === FILE ? ts.ScriptSnapshot.fromString(source) : undefined),
    getCurrentDirectory: () => "/",
    getCompilationSettings: () => ({ noLib: true, target: ts.ScriptTarget.ES2020 }),
    getDefaultLibFileName: () => "lib.d.ts",
    fileExists: (name) => name === FILE,
    readFile: (name) => (name === FILE ? source : undefined),
  };
  const service = ts.createLanguageService(host, ts.createDocumentRegistry());
  try {
    const edits = service.getFormattingEditsForDocument(FILE, FORMAT_OPTIONS);
    let text = source;
    let at = cursor;
    // Last first, so earlier offsets still hold (the service answers them
    // in order, and two at one place must keep theirs).
    for (const e of [...edits].reverse()) {
      const start = e.span.start;
      const end = start + e.span.length;
      text = text.slice(0, start) + e.newText + text.slice(end);
      // An edit before the cursor moves it by what it changed; one that
      // covers it puts it at the edit's end.
      if (end <= at) at += e.newText.length - e.span.length;
      else if (start < at) at = start + e.newText.length;
    }
    return { text, cursor: Math.max(0, Math.min(at, text.length)) };
  } finally {
    service.dispose();
  }
}
