// @vitest-environment node
// EPUB books: the container and package, metadata, chapters with their
// references resolved to data: URLs or chapters, inlined stylesheets, and
// the table of contents from the nav document or the NCX; the book the
// fixture writes is one epubcheck passes.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";
import { parseEpub, resolvePath } from "./epub";
import { PNG_BASE64, UID, writeEpub, writeZip } from "./epubFixture";
import { Zip } from "./zip";

const window = new JSDOM("").window;
(globalThis as { XMLSerializer?: unknown }).XMLSerializer ??= window.XMLSerializer;
const parser = new window.DOMParser();
const PNG_URL = `data:image/png;base64,${PNG_BASE64}`;

// epubcheck's errors and warnings for a book: none for a valid one.
function epubcheck(file: Uint8Array): string[] {
  const dir = mkdtempSync(join(tmpdir(), "fg-epub-"));
  try {
    writeFileSync(join(dir, "book.epub"), file);
    // Run through java: the packaged command is the jar itself, which only
    // runs where binfmt is set up for jars.
    const out = execFileSync("java", ["-jar", "/usr/share/java/epubcheck.jar", "-q", join(dir, "book.epub")],
      { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    return out.split("\n").filter((l) => /^(FATAL|ERROR|WARNING)/.test(l));
  } catch (e) {
    const { stdout = "", stderr = "" } = e as { stdout?: string; stderr?: string };
    return [...`${stdout}\n${stderr}`.split("\n").filter((l) => /^(FATAL|ERROR|WARNING)/.test(l)), ...(stdout || stderr ? [] : [String(e)])];
  }
}

describe("EPUB", () => {
  it("writes a book epubcheck passes", async () => {
    expect(epubcheck(await writeEpub())).toEqual([]);
  }, 60_000);

  it("reads metadata, chapters and the nav table of contents", async () => {
    const book = await parseEpub(await writeEpub(), parser);
    expect(book.metadata).toEqual({ title: "The Test Book", creator: "Ann Writer", language: "fr", identifier: UID,
      publisher: "Pub", date: "2024-01-01", description: "About it", coverImageId: "OEBPS/images/cover.png" });
    expect(book.spine.map((s) => s.href)).toEqual(["OEBPS/text/one.xhtml", "OEBPS/text/part/two.xhtml"]);
    const one = book.spine[0].content;
    expect(one).toContain(`src="${PNG_URL}"`);
    expect(one).toContain(`href="#chapter:1#top"`);
    expect(one).toContain(`href="https://example.com/"`);
    // The linked stylesheet is inlined.
    expect(one).toContain("<style>@font-face");
    expect(one).not.toContain("<link");
    const two = book.spine[1].content;
    expect(two).toContain(`src="${PNG_URL}"`);
    // A chapter two folders down finds the stylesheet too.
    expect(two).toContain("<style>@font-face");
    expect(book.resources["OEBPS/fonts/face.woff2"]).toBe("data:font/woff2;base64,d09GMg==");
    expect(book.toc).toEqual([
      { label: "One", href: "OEBPS/text/one.xhtml", spineIndex: 0,
        children: [{ label: "Later in one", href: "OEBPS/text/one.xhtml#later", spineIndex: 0, children: [] }] },
      { label: "Two", href: "OEBPS/text/part/two.xhtml", spineIndex: 1, children: [] },
    ]);
  });

  it("resolves the references a valid book cannot hold, or leaves them as written", async () => {
    const [one, two] = (await parseEpub(await writeEpub({ stray: true }), parser)).spine.map((s) => s.content);
    expect(one).toContain(`src="${PNG_URL}#x"`);
    expect(two).toContain(`src="${PNG_URL}"`); // a "/" path is from the archive root
    expect(two).toContain(`src="../../images/missing.png"`); // nothing there: left as written
  });

  it.each(["none", "absent"] as const)("falls back to the NCX when the nav has no toc (%s)", async (nav) => {
    const book = await parseEpub(await writeEpub({ nav }), parser);
    expect(book.toc.map((t) => [t.label, t.spineIndex, t.children.map((c) => c.href)])).toEqual([
      ["First (NCX)", 0, ["OEBPS/text/one.xhtml#later"]],
      ["Second (NCX)", 1, []],
    ]);
  });

  it("refuses a book without its container or rootfile", async () => {
    await expect(parseEpub(await writeZip([["mimetype", "application/epub+zip"]]), parser))
      .rejects.toThrow("Invalid EPUB: missing META-INF/container.xml");
    await expect(parseEpub(await writeZip([["META-INF/container.xml", "<container><rootfiles/></container>"]]), parser))
      .rejects.toThrow("Invalid EPUB: no rootfile in container.xml");
    await expect(parseEpub(new Uint8Array(100), parser)).rejects.toThrow("Invalid EPUB: not a zip archive");
  });

  // The directory's size of the one entry set to `size`.
  const sized = async (size: (real: number) => number) => {
    const zip = await writeZip([["a.xhtml", "<p>" + "text ".repeat(400) + "</p>"]]);
    const view = new DataView(zip.buffer);
    const cd = view.getUint32(zip.length - 22 + 16, true);
    view.setUint32(cd + 24, size(view.getUint32(cd + 24, true)), true);
    return new Zip(zip);
  };
  it.each([
    ["names its size", (n: number) => n, null],
    ["claims less than it holds", (n: number) => n - 1, "Invalid EPUB: a.xhtml is damaged"],
    ["claims more than it holds", (n: number) => n + 1, "Invalid EPUB: a.xhtml is damaged"],
    ["claims more than deflate can expand to", () => 200 * 1024 * 1024, "Invalid EPUB: a.xhtml is damaged"],
  ])("reads an entry that %s, or refuses it", async (_, size, error) => {
    const read = (await sized(size)).text("a.xhtml");
    if (error) await expect(read).rejects.toThrow(error);
    else expect(await read).toBe("<p>" + "text ".repeat(400) + "</p>");
  });

  it.each([
    ["OEBPS/text/", "../images/a.png", "OEBPS/images/a.png", ""],
    ["OEBPS/text/", "./b.xhtml#f", "OEBPS/text/b.xhtml", "#f"],
    ["OEBPS/text/", "/x/y.png", "x/y.png", ""],
    ["", "../../a", "a", ""],
    ["OEBPS/", "a%20b.png", "OEBPS/a b.png", ""],
  ])("resolves %s + %s", (folder, ref, path, fragment) => {
    expect(resolvePath(folder, ref)).toEqual({ path, fragment });
  });
});
