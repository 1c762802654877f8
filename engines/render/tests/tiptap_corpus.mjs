// Rich-text documents the serializer must write as the editor's own does:
// marks nested and shared across neighbours, every starter node, escapes,
// link addresses and attributes, odd levels and starts.
const t = (text, ...marks) => ({ type: "text", text, marks: marks.map((m) => (typeof m === "string" ? { type: m } : m)) });
const p = (...c) => ({ type: "paragraph", content: c });
const link = (href, more = {}) => ({ type: "link", attrs: { href, ...more } });
const li = (...c) => ({ type: "listItem", content: c });

export const TIPTAP_CORPUS = [
  [p(t("plain"))],
  [p(t("a", "italic", "bold", "strike", "code", "underline"))],
  [p(t("a", "bold"), t("b", "bold", "italic"), t("c", "italic"), t("d"))],
  [p(t("l", link("https://x.org"), "bold"), t("m", link("https://x.org")), t("n", link("https://y.org")))],
  [p(t("x", link("javascript:alert(1)")), t("y", link(" JaVaScRiPt:alert(1)")), t("z", link("data:text/html,<b>")))],
  [p(t("a", link("mailto:a@b.c", { rel: "me" })), t("b", link("/rel/path")), t("c", link("page.html")), t("d", link("#top")))],
  [p(t("q", link("https://a.b/?q=\"&x", { target: null })))],
  [p(t("<b>&amp; 'quoted' \"double\"\u00a0nbsp  two"))],
  [{ type: "heading", attrs: { level: 2 }, content: [t("Title")] }, { type: "heading", attrs: { level: 9 }, content: [t("odd")] }, { type: "heading" }],
  [{ type: "bulletList", content: [li(p(t("a")), { type: "bulletList", content: [li(p(t("b")))] }), li(p())] }],
  [{ type: "orderedList", attrs: { start: 3 }, content: [li(p(t("x")))] }, { type: "orderedList", attrs: { start: 1 }, content: [li(p(t("y")))] }],
  [{ type: "blockquote", content: [p(t("quote")), p(t("more", "italic"))] }],
  [{ type: "codeBlock", attrs: { language: "js" }, content: [t("if (a < b) {\n  x();\n}")] }, { type: "codeBlock", content: [t("plain")] }],
  [p(t("line"), { type: "hardBreak" }, t("next", "bold"), { type: "hardBreak" }), { type: "horizontalRule" }, p()],
  [p(t("😀 emoji and ünïcödé"))],
];
