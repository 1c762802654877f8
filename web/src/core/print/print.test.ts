import { describe, expect, it, vi } from "vitest";
import { pageGeometry, pageRule, type PrintModel } from "./model";
import { escapeHtml, nativePrintRequest } from "./request";
import { PrintAction, PRINT_FAILED_BODY, PRINT_FAILED_TITLE } from "./printer";
import { LOAD_FALLBACK_MS, NO_PRINT_FRAME, frameDocument, printInFrame } from "./frame";
import { printFileName } from "./runtime";

function model(size: "letter" | "a4" | "legal", orientation: "portrait" | "landscape", pages = ["<p>a</p>"]): PrintModel {
  const { widthPx, heightPx } = pageGeometry(size, orientation);
  return { title: `A & "B" <c>'s`, pages, pagesHtml: pages.map((p) => `<div class="print-page">${p}</div>`).join("\n"),
    pageRule: pageRule(widthPx, heightPx), contentStyles: "", pageWidthPx: widthPx, pageHeightPx: heightPx, orientation };
}

describe("native print request", () => {
  it.each([
    ["letter", "portrait", 612, 792, "8.50in 11.00in"],
    ["letter", "landscape", 792, 612, "11.00in 8.50in"],
    ["a4", "portrait", 595.5, 842.25, "8.27in 11.70in"],
    ["legal", "portrait", 612, 1008, "8.50in 14.00in"],
  ] as const)("%s %s is %s × %s points", (size, orientation, w, h, css) => {
    const r = nativePrintRequest(model(size, orientation, ["<p>1</p>", "<p>2</p>"]));
    expect([r.pageWidthPoints, r.pageHeightPoints, r.pageCount, r.orientation]).toEqual([w, h, 2, orientation]);
    expect(r.html).toContain(`@page { size: ${css}; margin: 0; }`);
  });

  it("writes the title with entities and wraps the pages in the scaled document", () => {
    const r = nativePrintRequest(model("letter", "portrait"));
    expect(r.html.startsWith("<!DOCTYPE html>")).toBe(true);
    expect(r.html).toContain("<title>A &amp; &quot;B&quot; &lt;c&gt;&#39;s</title>");
    expect(r.html).toContain('<div class="native-print-document"><div class="print-page"><p>a</p></div></div>');
    expect(r.html).toContain("width: 612px !important");
    expect(escapeHtml("<&>")).toBe("&lt;&amp;&gt;");
  });
});

describe("print action", () => {
  const deps = () => ({
    build: vi.fn(async () => model("letter", "portrait")),
    send: vi.fn(async () => { throw "native document printing is currently available on macOS only"; }),
    notify: vi.fn(async () => {}),
    show: vi.fn(),
  });

  it("a failure is notified and shown in the page with the native text", async () => {
    const d = deps();
    await new PrintAction(d).print();
    expect(d.notify).toHaveBeenCalledWith(PRINT_FAILED_TITLE, PRINT_FAILED_BODY);
    expect(d.show).toHaveBeenLastCalledWith({ title: PRINT_FAILED_TITLE, body: PRINT_FAILED_BODY, detail: "native document printing is currently available on macOS only" });
  });

  it("two quick prints report only the second failure; a disposed attempt reports none", async () => {
    const d = deps();
    let fail!: (e: unknown) => void;
    d.send.mockImplementationOnce(() => new Promise((_r, j) => { fail = j; }));
    const a = new PrintAction(d);
    const first = a.print();
    await new Promise((r) => setTimeout(r, 0));
    const second = a.print();
    fail(new Error("first"));
    await Promise.all([first, second]);
    expect(d.notify).toHaveBeenCalledOnce();
    expect(d.show.mock.calls.filter(([f]) => f).map(([f]) => f.detail)).toEqual(["native document printing is currently available on macOS only"]);
    const later = deps();
    const b = new PrintAction(later);
    const running = b.print();
    b.dispose();
    await running;
    expect(later.notify).not.toHaveBeenCalled();
  });
});

describe("browser frame", () => {
  // A document whose frame records what is done with it.
  function fakeDocument(withWindow = true) {
    const calls: string[] = [];
    const listeners: Record<string, () => void> = {};
    const frame = {
      style: {}, title: "", tabIndex: 0,
      setAttribute: () => undefined,
      addEventListener: (name: string, f: () => void) => { listeners[name] = f; },
      remove: () => calls.push("removed"),
      contentWindow: withWindow ? {
        focus: () => undefined,
        print: () => calls.push("print"),
        document: { open: () => undefined, write: (html: string) => calls.push(`write ${html.length > 0}`), close: () => undefined },
      } : null,
    };
    const doc = { createElement: () => frame, body: { append: () => calls.push("appended") } } as unknown as Document;
    return { doc, calls, load: () => listeners.load?.() };
  }

  it.each([
    ["without a load event, 350 ms after writing", false],
    ["on the load event, once", true],
  ])("prints %s and removes the frame", async (_, loads) => {
    vi.useFakeTimers();
    try {
      const f = fakeDocument();
      const done = printInFrame(model("a4", "landscape"), f.doc);
      if (loads) f.load();
      else {
        vi.advanceTimersByTime(LOAD_FALLBACK_MS - 1);
        expect(f.calls).not.toContain("print");
      }
      vi.advanceTimersByTime(LOAD_FALLBACK_MS);
      await done;
      vi.runAllTimers();
      expect(f.calls).toEqual(["appended", "write true", "print", "removed"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("refuses when the browser gives the frame no window", async () => {
    const f = fakeDocument(false);
    await expect(printInFrame(model("letter", "portrait"), f.doc)).rejects.toThrow(NO_PRINT_FRAME);
    expect(f.calls).toEqual(["appended", "removed"]);
  });

  it("writes the page rule and styles ahead of the pages, and names files by the title", () => {
    const html = frameDocument({ ...model("a4", "landscape"), title: "A & B", pagesHtml: "<div class=\"print-page\">x</div>" });
    expect(html).toMatch(/^<!DOCTYPE html><html><head><meta charset="utf-8"><title>A &amp; B<\/title><style>@page \{ size: 11\.70in 8\.27in; margin: 0; \}/);
    expect(html.endsWith("<body><div class=\"print-page\">x</div></body></html>")).toBe(true);
    expect([printFileName(" Q3: plan/draft? "), printFileName("   ")]).toEqual(["Q3- plan-draft-.html", "Doc.html"]);
  });
});
