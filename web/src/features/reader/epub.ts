// EPUB books: the container names the package, whose manifest, spine and
// metadata give the chapters; images and fonts become data: URLs (the
// page's policy refuses blob: fonts), stylesheets are inlined, and the
// table of contents comes from the nav document or, without one, the NCX.
import type { Book, TocEntry } from "./book";
import { Zip } from "./zip";
import { dropHandlers } from "./sanitize";

type Parser = { parseFromString(text: string, type: DOMParserSupportedType): Document };

interface Item {
  id: string;
  href: string; // archive path
  mediaType: string;
  properties: string[];
}

const EXTERNAL = /^(?:[a-z][a-z0-9+.-]*:|#)/i;

// A reference resolved against a folder of the archive ("" for its root):
// "." and ".." handled, a leading "/" from the root; the fragment apart.
export function resolvePath(folder: string, ref: string): { path: string; fragment: string } {
  const hash = ref.indexOf("#");
  const fragment = hash >= 0 ? ref.slice(hash) : "";
  let raw = hash >= 0 ? ref.slice(0, hash) : ref;
  try {
    raw = decodeURIComponent(raw);
  } catch {
    /* kept as written */
  }
  const parts = raw.startsWith("/") ? [] : folder.split("/").filter(Boolean);
  for (const p of raw.split("/")) {
    if (p === "" || p === ".") continue;
    if (p === "..") parts.pop();
    else parts.push(p);
  }
  return { path: parts.join("/"), fragment };
}

const folderOf = (path: string) => (path.includes("/") ? path.slice(0, path.lastIndexOf("/") + 1) : "");

function base64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(s);
}

// A resource as a data: URL, encoded natively where the page can (a book's
// pictures come to megabytes).
function dataUrl(mediaType: string, bytes: Uint8Array): Promise<string> {
  if (typeof FileReader === "undefined") return Promise.resolve(`data:${mediaType};base64,${base64(bytes)}`);
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error("Invalid EPUB: a resource could not be read"));
    r.readAsDataURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mediaType }));
  });
}

const byLocal = (doc: Document | Element, name: string) => Array.from(doc.getElementsByTagNameNS("*", name));
const first = (doc: Document | Element, name: string) => byLocal(doc, name)[0]?.textContent?.trim() ?? "";

const isResource = (type: string) => type.startsWith("image/") || type.startsWith("font/") ||
  /(?:opentype|truetype|woff|sfnt|vnd\.ms-fontobject)/.test(type);

export async function parseEpub(bytes: Uint8Array, parser: Parser = new DOMParser()): Promise<Book> {
  const zip = new Zip(bytes);
  if (!zip.has("META-INF/container.xml")) throw new Error("Invalid EPUB: missing META-INF/container.xml");
  const container = parser.parseFromString(await zip.text("META-INF/container.xml"), "application/xml");
  const rootPath = byLocal(container, "rootfile")[0]?.getAttribute("full-path");
  if (!rootPath) throw new Error("Invalid EPUB: no rootfile in container.xml");
  const base = folderOf(rootPath);
  const opf = parser.parseFromString(await zip.text(rootPath), "application/xml");

  const items = new Map<string, Item>();
  for (const el of byLocal(opf, "item")) {
    const id = el.getAttribute("id");
    const href = el.getAttribute("href");
    const mediaType = el.getAttribute("media-type");
    if (!id || !href || !mediaType) continue;
    items.set(id, { id, href: resolvePath(base, href).path, mediaType, properties: (el.getAttribute("properties") ?? "").split(/\s+/) });
  }
  const spineEl = byLocal(opf, "spine")[0];
  const spineItems = byLocal(opf, "itemref").map((r) => items.get(r.getAttribute("idref") ?? "")).filter((i): i is Item => !!i);

  // Resources by archive path, as data: URLs.
  // Encoded side by side: the encoding runs outside the page's script.
  const resourceItems = [...items.values()].filter((item) => isResource(item.mediaType) && zip.has(item.href));
  const urls = await Promise.all(resourceItems.map(async (item) => dataUrl(item.mediaType, await zip.read(item.href))));
  const resources: Record<string, string> = {};
  resourceItems.forEach((item, i) => { resources[item.href] = urls[i]; });
  const stylesheets: string[] = [];
  const css = new Map<string, string>();
  for (const item of items.values()) {
    if (item.mediaType !== "text/css" || !zip.has(item.href)) continue;
    const text = await zip.text(item.href);
    css.set(item.href, text);
    stylesheets.push(text);
  }

  const chapterPaths = spineItems.map((i) => i.href);
  const chapterAt = new Map<string, number>();
  chapterPaths.forEach((p, i) => { if (!chapterAt.has(p)) chapterAt.set(p, i); });
  const spine = [];
  for (const item of spineItems) {
    if (!zip.has(item.href)) continue;
    const doc = parser.parseFromString(await zip.text(item.href), "application/xhtml+xml");
    dropHandlers(doc);
    const folder = folderOf(item.href);
    for (const el of Array.from(doc.getElementsByTagName("*"))) {
      for (const attr of ["src", "href", "xlink:href"]) {
        const value = el.getAttribute(attr);
        if (!value || EXTERNAL.test(value)) continue;
        const { path, fragment } = resolvePath(folder, value);
        if (el.localName === "link" && css.has(path)) {
          const style = doc.createElementNS("http://www.w3.org/1999/xhtml", "style");
          style.textContent = css.get(path)!;
          el.replaceWith(style);
          break;
        }
        if (resources[path]) el.setAttribute(attr, resources[path] + fragment);
        else if (chapterAt.has(path)) el.setAttribute(attr, `#chapter:${chapterAt.get(path)}${fragment}`);
      }
    }
    spine.push({ id: item.id, href: item.href, content: new XMLSerializer().serializeToString(doc), mediaType: item.mediaType });
  }

  const spineIndex = (path: string) => chapterAt.get(path) ?? -1;
  let toc: TocEntry[] = [];
  const nav = [...items.values()].find((i) => i.properties.includes("nav") && i.mediaType === "application/xhtml+xml");
  if (nav && zip.has(nav.href)) {
    const doc = parser.parseFromString(await zip.text(nav.href), "application/xhtml+xml");
    const navs = byLocal(doc, "nav");
    const tocNav = navs.find((n) => n.getAttribute("epub:type") === "toc" ||
      n.getAttributeNS("http://www.idpf.org/2007/ops", "type") === "toc" ||
      n.classList.contains("toc") || n.id === "toc");
    if (tocNav) {
      const folder = folderOf(nav.href);
      const list = (ol: Element | undefined): TocEntry[] =>
        !ol ? [] : Array.from(ol.children).filter((li) => li.localName === "li").map((li) => {
          const a = Array.from(li.children).find((c) => c.localName === "a" || c.localName === "span");
          const href = a?.getAttribute("href") ?? "";
          const { path, fragment } = href ? resolvePath(folder, href) : { path: "", fragment: "" };
          return { label: a?.textContent?.trim() ?? "", href: path + fragment, spineIndex: path ? spineIndex(path) : -1,
            children: list(Array.from(li.children).find((c) => c.localName === "ol")) };
        });
      toc = list(Array.from(tocNav.children).find((c) => c.localName === "ol"));
    }
  }
  if (toc.length === 0) {
    const ncx = items.get(spineEl?.getAttribute("toc") ?? "");
    if (ncx && zip.has(ncx.href)) {
      const doc = parser.parseFromString(await zip.text(ncx.href), "application/xml");
      const folder = folderOf(ncx.href);
      const points = (parent: Element): TocEntry[] =>
        Array.from(parent.children).filter((c) => c.localName === "navPoint").map((p) => {
          const label = first(Array.from(p.children).find((c) => c.localName === "navLabel") ?? p, "text");
          const src = Array.from(p.children).find((c) => c.localName === "content")?.getAttribute("src") ?? "";
          const { path, fragment } = resolvePath(folder, src);
          return { label, href: path + fragment, spineIndex: spineIndex(path), children: points(p) };
        });
      const map = byLocal(doc, "navMap")[0];
      if (map) toc = points(map);
    }
  }

  const coverId = byLocal(opf, "meta").find((m) => m.getAttribute("name") === "cover")?.getAttribute("content");
  const cover = coverId ? items.get(coverId) : undefined;
  const metadata = byLocal(opf, "metadata")[0] ?? opf;
  return {
    metadata: {
      title: first(metadata, "title") || "Untitled",
      creator: first(metadata, "creator"),
      language: first(metadata, "language") || "en",
      identifier: first(metadata, "identifier"),
      publisher: first(metadata, "publisher"),
      date: first(metadata, "date"),
      description: first(metadata, "description"),
      coverImageId: cover && resources[cover.href] ? cover.href : null,
    },
    spine,
    toc,
    resources,
    stylesheets,
  };
}
