// A chapter made safe to show: the publisher's markup keeps its text, images
// and styles, but nothing that runs (scripts, handlers), submits (forms),
// embeds (frames, objects) or reaches out (remote images, fonts, imports,
// links). What was remote is replaced, so opening a book never tells anyone
// it was read. The result is shown only inside the reader's sandboxed frame.
import type { DOMPurify as Purifier, WindowLike } from "dompurify";
import createDOMPurify from "dompurify";

export interface SafeChapter {
  // The body's markup.
  html: string;
  // The chapter's own style sheets, joined.
  css: string;
}

const FORBID_TAGS = [
  "script", "noscript", "iframe", "frame", "frameset", "object", "embed", "applet", "form", "input", "button", "select",
  "textarea", "option", "link", "meta", "base", "audio", "video", "source", "track", "portal", "template", "dialog",
];
const URL_ATTRS = ["src", "href", "xlink:href", "poster", "background", "action", "formaction", "cite", "longdesc"];
// A grey frame where a remote image was, so the page keeps its shape.
export const REMOTE_IMAGE =
  "data:image/svg+xml;base64," +
  btoa('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48" fill="#8884"/></svg>');

const LOCAL_URL = /^(?:data:|#)/i;
// url(...) in CSS that is not a data: URL, and @import of anything.
const CSS_URL = /url\(\s*(['"]?)(?!\s*data:)[^)]*\1\s*\)/gi;
const CSS_IMPORT = /@import[^;]*;?/gi;

export function safeCss(css: string): string {
  return css.replace(CSS_IMPORT, "").replace(CSS_URL, "none");
}

let purifiers = new WeakMap<object, Purifier>();

function purifierFor(win: WindowLike): Purifier {
  let p = purifiers.get(win);
  if (p) return p;
  p = createDOMPurify(win);
  p.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (!el.getAttribute) return;
    el.removeAttribute("srcset");
    for (const attr of URL_ATTRS) {
      const value = el.getAttribute(attr);
      if (value === null) continue;
      const v = value.trim();
      if (LOCAL_URL.test(v)) {
        // A link within the book goes through the reader, never the frame.
        if (attr !== "src" && v.startsWith("#")) {
          el.setAttribute("data-fg-link", v);
          el.removeAttribute(attr);
        }
        continue;
      }
      el.removeAttribute(attr);
      if (attr === "src" && el.localName === "img") {
        el.setAttribute("src", REMOTE_IMAGE);
        el.setAttribute("data-fg-remote", "image");
      } else if (el.localName === "a") {
        el.setAttribute("data-fg-remote", "link");
        el.setAttribute("title", v.slice(0, 300));
      }
    }
    const style = el.getAttribute("style");
    if (style !== null) el.setAttribute("style", safeCss(style));
  });
  p.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "style" && node.textContent) node.textContent = safeCss(node.textContent);
  });
  purifiers.set(win, p);
  return p;
}

// For tests that run the sanitiser in more than one window.
export function forgetPurifiers(): void {
  purifiers = new WeakMap();
}

// Handlers never run in a parsed document, but the browser still weighs
// them against the page's policy as its images settle; taken off at once.
export function dropHandlers(doc: Document): void {
  for (const el of Array.from(doc.getElementsByTagName("*")))
    for (const name of el.getAttributeNames()) if (/^on/i.test(name)) el.removeAttribute(name);
}

export function sanitizeChapter(content: string, win: WindowLike & { DOMParser: typeof DOMParser } = window): SafeChapter {
  const parser = new win.DOMParser();
  let doc = parser.parseFromString(content, "application/xhtml+xml");
  if (doc.getElementsByTagName("parsererror").length) doc = parser.parseFromString(content, "text/html");
  dropHandlers(doc);
  const css = Array.from(doc.getElementsByTagName("style")).map((s) => safeCss(s.textContent ?? "")).join("\n");
  const body = doc.getElementsByTagName("body")[0] ?? doc.documentElement;
  const html = purifierFor(win).sanitize(body.innerHTML, {
    FORBID_TAGS,
    ADD_TAGS: ["style"],
    FORCE_BODY: true,
    ALLOW_DATA_ATTR: false,
    ADD_ATTR: ["epub:type"],
    ALLOWED_URI_REGEXP: /^(?:data:|#|https?:|mailto:)/i,
  });
  return { html, css };
}
