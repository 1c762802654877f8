// @vitest-environment jsdom
// The feed's XML reader against jsdom's DOMParser (an independent XML
// parser) on the feed fixtures and on documents with namespaces, CDATA,
// comments, references and a document type: the same elements, namespaces,
// attributes and texts. Then what it refuses and what it reads as a feed
// means it (HTML's entity names, a bare "&", an undeclared prefix), where
// a strict parser refuses the whole feed.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { type FeedElement, NOT_WELL_FORMED, readFeedXml } from "./feedXml";

const dir = join(dirname(fileURLToPath(import.meta.url)), "testing", "feeds") + "/";

type Shape = [string, string | null, [string, string][], (Shape | string)[]];
const ours = (e: FeedElement): Shape => [e.localName, e.namespaceURI, names(e), merge(e.nodes.map((n) => (typeof n === "string" ? n : ours(n))))];
function names(e: FeedElement): [string, string][] {
  const a = e.attributes, out: [string, string][] = [];
  for (let i = 0; i < a.length; i += 2) out.push([a[i], e.getAttribute(a[i])!]);
  return out;
}
const theirs = (e: Element): Shape => [e.localName, e.namespaceURI, [...e.attributes].map((a) => [a.name, a.value]),
  merge([...e.childNodes].filter((n) => n.nodeType !== 8 && n.nodeType !== 7).map((n) => (n.nodeType === 1 ? theirs(n as Element) : n.textContent ?? "")))];
// Adjacent texts (a CDATA section beside text) as one.
function merge(nodes: (Shape | string)[]): (Shape | string)[] {
  const out: (Shape | string)[] = [];
  for (const n of nodes) {
    if (typeof n === "string" && typeof out[out.length - 1] === "string") out[out.length - 1] += n;
    else out.push(n);
  }
  return out.filter((n) => n !== "");
}

describe("the feed's XML reader", () => {
  it.each([
    ...["rss.xml", "atom.xml", "podcast.xml"].map((f) => [f, readFileSync(dir + f, "utf8")]),
    ["namespaces", `<?xml version="1.0"?><!-- before --><rss xmlns:a="urn:a" xmlns:dc="http://purl.org/dc/elements/1.1/"><channel>
      <a:x a:k="1" k='2'>one</a:x><y xmlns="urn:d"><z xmlns="">bare</z><a:w/></y><dc:creator>Ada</dc:creator></channel></rss>`],
    ["texts", `<feed><title type="html"><![CDATA[<b>bold</b> & more]]> after</title><!-- c --><?pi x?>
      <t>&lt;&gt;&amp;&quot;&apos; &#x2014;&#8212; &#x1F600;</t><e a="x&amp;y&#10;z	w"/></feed>`],
    ["a document type", `<?xml version="1.0"?>\n<!DOCTYPE rss [ <!ENTITY e "x"> ]>\n<rss><channel><title>t</title></channel></rss>\n`],
  ])("reads %s as an XML parser does", (_what, text) => {
    const doc = new DOMParser().parseFromString(text, "application/xml");
    expect(doc.getElementsByTagName("parsererror")).toHaveLength(0);
    expect(ours(readFeedXml(text))).toEqual(theirs(doc.documentElement));
  });

  it("resolves prefixed attributes by their namespace", () => {
    const root = readFeedXml(`<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><item rdf:about="https://x.example/1"/></rdf:RDF>`);
    expect([root.localName, root.key]).toEqual(["RDF", "rdf"]);
    expect(root.elements[0].getAttributeNS("http://www.w3.org/1999/02/22-rdf-syntax-ns#", "about")).toBe("https://x.example/1");
    expect(root.elements[0].getAttributeNS("urn:other", "about")).toBeNull();
  });

  it.each([
    ["crossed tags", "<rss><a><b></a></b></rss>"],
    ["an unclosed element", "<rss><channel>"],
    ["a close without an open", "<rss></rss></rss>"],
    ["text outside the root", "<rss/>trailing"],
    ["a second root", "<rss/><rss/>"],
    ["no root", "<?xml version='1.0'?><!-- only -->"],
    ["an unterminated comment", "<rss><!-- c </rss>"],
    ["an unterminated CDATA section", "<rss><![CDATA[x</rss>"],
    ["an unterminated tag", "<rss><item"],
    ["an unquoted attribute", "<rss a=1/>"],
    ["a \"<\" in an attribute", "<rss a='<'/>"],
    ["a reference to no character", "<rss>&#0;</rss>"],
    ["a reference past Unicode", "<rss>&#x110000;</rss>"],
    ["nesting past 256", `${"<a>".repeat(257)}${"</a>".repeat(257)}`],
  ])("refuses %s", (_what, text) => {
    expect(() => readFeedXml(text)).toThrow(NOT_WELL_FORMED);
  });

  it("nests to 256", () => {
    expect(readFeedXml(`${"<a>".repeat(256)}x${"</a>".repeat(256)}`).textContent).toBe("x");
  });

  it("reads what feeds write as they mean it", () => {
    const root = readFeedXml(`<rss><t>a&nbsp;b &mdash; &unknown; R&D &#38;amp;</t><m:c>no prefix declared</m:c><u href="?a=1&b=2"/></rss>`);
    expect(root.elements[0].textContent).toBe("a\u00a0b \u2014 &unknown; R&D &amp;");
    expect([root.elements[1].localName, root.elements[1].namespaceURI]).toEqual(["c", null]);
    expect(root.elements[2].getAttribute("href")).toBe("?a=1&b=2");
  });

  it("expands no entity a document declares", () => {
    const laughs = `<!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><r>&b;</r>`;
    expect(readFeedXml(laughs).textContent).toBe("&b;");
  });
});
