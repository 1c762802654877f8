// The XML of a feed read into a light tree of elements and their texts,
// with namespaces resolved. The page's DOMParser builds a whole document of
// nodes the page then has to read out one property at a time, and keeping
// those nodes' wrappers alive made each following parse slower: reading a
// feed through it cost more than twice the parse alone.
//
// Well-formedness is kept where a broken feed would otherwise read as
// something else: unclosed or crossed tags, text outside the root, a
// second root, an unterminated comment, CDATA section or tag, a character
// reference to no character, nesting deeper than libxml2 allows (256).
// Feeds as outside sites write them are taken
// as they are meant: HTML's entity names (&nbsp;) are read as HTML reads
// them, an unknown name or a bare "&" is kept as written, a prefix nobody
// declared leaves its element without a namespace. Nothing is fetched and
// no entity a document declares is expanded.

export const NOT_WELL_FORMED = "The feed is not well-formed XML.";

// Named references HTML knows and XML does not; feeds use them anyway.
export const HTML_NAMES: Record<string, number> = {
  nbsp: 160, copy: 169, reg: 174, trade: 8482, hellip: 8230, mdash: 8212, ndash: 8211, lsquo: 8216, rsquo: 8217,
  ldquo: 8220, rdquo: 8221, laquo: 171, raquo: 187, bull: 8226, middot: 183, eacute: 233, egrave: 232, aacute: 225,
  agrave: 224, ouml: 246, uuml: 252, auml: 228, szlig: 223, ccedil: 231, ntilde: 241, euro: 8364, pound: 163, deg: 176,
};
const XML_NAMES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const XML_NS = "http://www.w3.org/XML/1998/namespace";

type Scope = Record<string, string>;

export class FeedElement {
  // The local name in lower case, for lookups; `localName` as written.
  readonly key: string;
  readonly elements: FeedElement[] = [];
  readonly nodes: (FeedElement | string)[] = [];
  constructor(
    readonly qname: string,
    readonly localName: string,
    readonly namespaceURI: string | null,
    // Names and values in turn, as written.
    readonly attributes: string[],
    private readonly scope: Scope,
  ) {
    this.key = localName.toLowerCase();
  }

  getAttribute(name: string): string | null {
    const a = this.attributes;
    for (let i = 0; i < a.length; i += 2) if (a[i] === name) return a[i + 1];
    return null;
  }

  getAttributeNS(ns: string, local: string): string | null {
    const a = this.attributes;
    for (let i = 0; i < a.length; i += 2) {
      const colon = a[i].indexOf(":");
      if (colon > 0 && a[i].slice(colon + 1) === local && this.scope[a[i].slice(0, colon)] === ns) return a[i + 1];
    }
    return null;
  }

  get textContent(): string {
    const n = this.nodes;
    if (n.length === 1 && typeof n[0] === "string") return n[0];
    let s = "";
    for (const x of n) s += typeof x === "string" ? x : x.textContent;
    return s;
  }
}

function codePoint(n: number): string {
  if (!(n === 0x9 || n === 0xa || n === 0xd || (n >= 0x20 && n <= 0xd7ff) || (n >= 0xe000 && n <= 0xfffd) || (n >= 0x10000 && n <= 0x10ffff))) {
    throw new Error(NOT_WELL_FORMED);
  }
  return String.fromCodePoint(n);
}

const REFERENCE = /&(?:#[xX]([0-9a-fA-F]{1,8});|#([0-9]{1,9});|([A-Za-z][A-Za-z0-9]{0,31});)?/g;

function decode(s: string): string {
  if (s.indexOf("&") < 0) return s;
  return s.replace(REFERENCE, (all, hex: string | undefined, dec: string | undefined, name: string | undefined) => {
    if (hex !== undefined) return codePoint(parseInt(hex, 16));
    if (dec !== undefined) return codePoint(parseInt(dec, 10));
    if (name === undefined) return all;
    const xml = XML_NAMES[name];
    if (xml !== undefined) return xml;
    const html = HTML_NAMES[name];
    return html !== undefined ? String.fromCodePoint(html) : all;
  });
}

const NAME = /[^\s/>=<"']+/y;
const ATTRIBUTE = /\s+([^\s/>=<"']+)\s*=\s*(?:"([^"<]*)"|'([^'<]*)')/y;
const TAG_END = /\s*(\/?)>/y;
const BLANK = /^[ \t\r\n]*$/;
const MAX_DEPTH = 256;

function resolve(scope: Scope, qname: string, attribute: boolean): [string, string | null] {
  const colon = qname.indexOf(":");
  if (colon < 0) return [qname, attribute ? null : scope[""] || null];
  const prefix = qname.slice(0, colon);
  return [qname.slice(colon + 1), prefix === "xml" ? XML_NS : scope[prefix] ?? null];
}

// The document's root element; throws NOT_WELL_FORMED.
export function readFeedXml(text: string): FeedElement {
  const fail = () => { throw new Error(NOT_WELL_FORMED); };
  const stack: FeedElement[] = [];
  let root: FeedElement | null = null;
  let scope: Scope = Object.create(null) as Scope;
  const scopes: Scope[] = [];
  let pos = 0;
  const addText = (s: string) => {
    const top = stack[stack.length - 1];
    if (top) top.nodes.push(s);
    else if (!BLANK.test(s)) fail();
  };
  for (;;) {
    const lt = text.indexOf("<", pos);
    if (lt < 0) {
      if (pos < text.length) addText(decode(text.slice(pos)));
      break;
    }
    if (lt > pos) addText(decode(text.slice(pos, lt)));
    const c = text.charCodeAt(lt + 1);
    if (c === 47 /* / */) {
      const gt = text.indexOf(">", lt);
      if (gt < 0) fail();
      const top = stack.pop();
      if (!top || text.slice(lt + 2, gt).trimEnd() !== top.qname) fail();
      scope = scopes.pop()!;
      pos = gt + 1;
    } else if (c === 33 /* ! */) {
      if (text.startsWith("<!--", lt)) {
        const end = text.indexOf("-->", lt + 4);
        if (end < 0) fail();
        pos = end + 3;
      } else if (text.startsWith("<![CDATA[", lt)) {
        const end = text.indexOf("]]>", lt + 9);
        if (end < 0 || stack.length === 0) fail();
        stack[stack.length - 1].nodes.push(text.slice(lt + 9, end));
        pos = end + 3;
      } else if (/^<!doctype\s/i.test(text.slice(lt, lt + 10)) && !root) {
        // Skipped with any internal subset it carries.
        let i = lt + 9, depth = 0;
        for (; i < text.length; i++) {
          const ch = text[i];
          if (ch === "[") depth++;
          else if (ch === "]") depth--;
          else if (ch === ">" && depth <= 0) break;
        }
        if (i >= text.length) fail();
        pos = i + 1;
      } else {
        fail();
      }
    } else if (c === 63 /* ? */) {
      const end = text.indexOf("?>", lt + 2);
      if (end < 0) fail();
      pos = end + 2;
    } else {
      NAME.lastIndex = lt + 1;
      const m = NAME.exec(text);
      if (!m) fail();
      const qname = m![0];
      const attrs: string[] = [];
      let at = NAME.lastIndex;
      let own: Scope | null = null;
      for (;;) {
        ATTRIBUTE.lastIndex = at;
        const a = ATTRIBUTE.exec(text);
        if (!a) break;
        const value = decode((a[2] ?? a[3]).replace(/[\t\n\r]/g, " "));
        const name = a[1];
        if (name === "xmlns" || name.startsWith("xmlns:")) {
          own ??= Object.create(scope) as Scope;
          own[name === "xmlns" ? "" : name.slice(6)] = value;
        }
        attrs.push(name, value);
        at = ATTRIBUTE.lastIndex;
      }
      TAG_END.lastIndex = at;
      const end = TAG_END.exec(text);
      if (!end) fail();
      if (!stack.length && root) fail();
      scopes.push(scope);
      if (own) scope = own;
      const [local, ns] = resolve(scope, qname, false);
      const el = new FeedElement(qname, local, ns, attrs, scope);
      const parent = stack[stack.length - 1];
      if (parent) {
        parent.elements.push(el);
        parent.nodes.push(el);
      } else {
        root = el;
      }
      if (end![1]) scope = scopes.pop()!;
      else if (stack.push(el) > MAX_DEPTH) fail();
      pos = TAG_END.lastIndex;
    }
  }
  if (!root || stack.length) fail();
  return root!;
}
