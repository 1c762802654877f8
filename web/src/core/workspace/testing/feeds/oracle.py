# What feedparser reads from each feed named on the command line, as JSON:
# the fields the front end's parser is compared on. Summaries are reduced
# to their text the way a reader sees it.
import html, json, re, sys, time
import feedparser

def text(s):
    if s is None:
        return None
    s = re.sub(r"<(br|p|div|li)\b[^>]*>", " ", s)
    s = re.sub(r"<[^>]+>", "", s)
    s = html.unescape(s)
    return re.sub(r"\s+", " ", s).strip() or None

def when(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", t) if t else None

out = {}
for path in sys.argv[1:]:
    d = feedparser.parse(path)
    entries = []
    for e in d.entries:
        enc = next((l for l in e.get("links", []) if l.get("rel") == "enclosure"), None)
        entries.append({
            "title": e.get("title"),
            "url": e.get("link"),
            "guid": e.get("id"),
            "summary": text(e.get("summary")),
            "published": when(e.get("published_parsed") or e.get("updated_parsed")),
            "enclosure": {"url": enc.get("href"), "type": enc.get("type"), "length": int(enc["length"]) if enc.get("length") else None} if enc else None,
            "duration": e.get("itunes_duration"),
        })
    out[path.rsplit("/", 1)[-1]] = {"title": d.feed.get("title"), "image": (d.feed.get("image") or {}).get("href"), "entries": entries}
print(json.dumps(out))
