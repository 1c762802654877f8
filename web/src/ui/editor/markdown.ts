// Markdown for the editor from @lezer/markdown alone (GitHub's extensions:
// tables, task lists, strike-through, autolinks), with the highlight style
// drawn from the theme's variables, so light and dark follow the theme.
import { GFM, parser } from "@lezer/markdown";
import { HighlightStyle, Language, LanguageSupport, defineLanguageFacet, syntaxHighlighting } from "@codemirror/language";
import { tags as t } from "@lezer/highlight";

const facet = defineLanguageFacet({ commentTokens: { block: { open: "<!--", close: "-->" } } });
export const markdownLanguage = new Language(facet, parser.configure(GFM), [], "markdown");

const style = HighlightStyle.define([
  { tag: t.heading1, fontSize: "1.6em", fontWeight: "700" },
  { tag: t.heading2, fontSize: "1.35em", fontWeight: "700" },
  { tag: t.heading3, fontSize: "1.15em", fontWeight: "650" },
  { tag: [t.heading4, t.heading5, t.heading6], fontWeight: "650" },
  { tag: t.strong, fontWeight: "700" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strikethrough, textDecoration: "line-through" },
  { tag: [t.link, t.url], color: "var(--fg-link, #2563eb)" },
  { tag: t.monospace, fontFamily: "var(--fg-mono, ui-monospace, monospace)", fontSize: "0.92em" },
  { tag: t.quote, color: "var(--fg-muted, #5a665e)", fontStyle: "italic" },
  { tag: [t.processingInstruction, t.contentSeparator, t.meta], color: "var(--fg-muted, #5a665e)" },
]);

export function markdown(): LanguageSupport {
  return new LanguageSupport(markdownLanguage, [syntaxHighlighting(style)]);
}
