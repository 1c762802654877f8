// Publisher markup as a hostile book would carry it: what may run, submit,
// embed or reach out is gone, the text, local images and styles stay.
import { describe, expect, it } from "vitest";
import { JSDOM } from "jsdom";
import { REMOTE_IMAGE, safeCss, sanitizeChapter } from "./sanitize";

const win = new JSDOM("").window as unknown as Window & typeof globalThis;
const chapter = (body: string, head = "") =>
  `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head>${head}</head><body>${body}</body></html>`;
const clean = (body: string, head = "") => sanitizeChapter(chapter(body, head), win as never);
const dom = (html: string) => new JSDOM(`<body>${html}</body>`).window.document.body;

describe("a chapter made safe", () => {
  it("keeps text, local images and the chapter's links", () => {
    const { html } = clean('<h1 id="t">Title</h1><p>Some <em>text</em>.</p><img src="data:image/png;base64,AAAA" alt="map"/><a href="#chapter:2#n">next</a>');
    const body = dom(html);
    expect(body.querySelector("h1")?.textContent).toBe("Title");
    expect(body.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,AAAA");
    const link = body.querySelector("a")!;
    expect([link.getAttribute("href"), link.getAttribute("data-fg-link")]).toEqual([null, "#chapter:2#n"]);
  });

  it.each([
    ["a script", '<script>parent.stolen = 1</script><p>x</p>', "script"],
    ["an inline handler", '<p onclick="alert(1)">x</p><img src="data:image/png;base64,AA" onerror="alert(1)"/>', "[onclick], [onerror]"],
    ["a form", '<form action="https://evil.example/"><input name="q"/><button>go</button></form>', "form, input, button"],
    ["frames and objects", '<iframe src="https://evil.example/"></iframe><object data="x.swf"></object><embed src="x"/>', "iframe, object, embed"],
    ["a javascript: link", '<a href="javascript:alert(1)">x</a>', "a[href]"],
    ["a base, meta refresh and link", '<base href="https://evil.example/"/><meta http-equiv="refresh" content="0;url=https://evil.example/"/><link rel="stylesheet" href="https://evil.example/a.css"/>', "base, meta, link"],
    ["an SVG script", '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script><a href="javascript:alert(1)"><text>x</text></a></svg>', "script, a[href]"],
    ["the book's own frame markers", '<mark data-fg-highlight="x">y</mark><p data-fg-link="#chapter:0">z</p>', "[data-fg-highlight], [data-fg-link]"],
  ])("removes %s", (_, body, selector) => {
    expect(dom(clean(body).html).querySelectorAll(selector)).toHaveLength(0);
  });

  it("replaces remote images and links, and every remote address in styles", () => {
    const { html, css } = clean(
      '<img src="https://tracker.example/pixel.gif" srcset="https://tracker.example/2x.gif 2x"/>' +
      '<a href="https://example.org/page">site</a>' +
      '<p style="background: url(https://tracker.example/bg.png); color: red">x</p>' +
      '<svg xmlns="http://www.w3.org/2000/svg"><image href="http://tracker.example/i.png"/></svg>' +
      "<style>@import url(https://evil.example/a.css); p { background: url('//tracker.example/b.png') }</style>",
      '<style>@font-face { font-family: X; src: url(data:font/woff2;base64,AAAA) } h1 { background: url("http://t.example/c") }</style>');
    const body = dom(html);
    const img = body.querySelector("img")!;
    expect([img.getAttribute("src"), img.getAttribute("srcset"), img.getAttribute("data-fg-remote")]).toEqual([REMOTE_IMAGE, null, "image"]);
    const a = body.querySelector("a")!;
    expect([a.getAttribute("href"), a.getAttribute("data-fg-remote")]).toEqual([null, "link"]);
    expect(body.querySelector("image")?.getAttribute("href") ?? null).toBeNull();
    expect(html).not.toMatch(/tracker\.example|evil\.example/);
    expect(body.querySelector("p")?.getAttribute("style")).toContain("color: red");
    expect(css).toContain("url(data:font/woff2;base64,AAAA)");
    expect(css).not.toMatch(/t\.example/);
  });

  it("reads markup that is not well-formed XHTML as HTML", () => {
    const { html } = sanitizeChapter("<html><body><p>one<p>two<br></body></html>", win as never);
    expect(dom(html).querySelectorAll("p")).toHaveLength(2);
  });

  it.each([
    ["@import 'x.css'; a{}", " a{}"],
    ["a{background:url( \"https://x/y\" )}", "a{background:none}"],
    ["a{background:url(data:image/png;base64,AA)}", "a{background:url(data:image/png;base64,AA)}"],
  ])("styles: %s", (input, output) => {
    expect(safeCss(input)).toBe(output);
  });
});
