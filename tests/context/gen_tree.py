#!/usr/bin/env python3
"""Writes a deterministic web root for the embedded-table tests.

Hundreds of files of the kinds a built front end holds: pages with inline
scripts and styles, scripts, style sheets, binary images and fonts (random,
incompressible bytes), an empty file, names with spaces and non-ASCII
letters, deep folders, and one large text file for decode throughput.
"""
import argparse
import os
import random
import shutil

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>{title}</title>
<style nonce="__FERNGROVE_STYLE_NONCE__">body {{ margin: 0 }}</style>
<script src="/assets/app-{n}.js"></script>
<!-- <script>not a script: inside a comment</script> -->
<SCRIPT type="module">console.log("page {n}");</SCRIPT>
<style>p {{ color: #{n:03d} }}</style>
<script nonce="__FERNGROVE_SCRIPT_NONCE__">window.n = {n};</script>
</head><body><p>{title}</p></body></html>
"""


def words(rng, n):
    vocab = ["const", "let", "function", "return", "fern", "grove", "note", "task",
             "=>", "{", "}", "(", ")", ";", "import", "export", "await", "async"]
    return " ".join(rng.choice(vocab) for _ in range(n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=500)
    ap.add_argument("--large", type=int, default=1 << 20, help="bytes of the large file")
    args = ap.parse_args()

    rng = random.Random(20261215)
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    files = {}
    files["index.html"] = b'<!doctype html><html><head><title>ferngrove</title>' \
        b'<script type="module" crossorigin src="/assets/index-main.js"></script></head>' \
        b'<body><div id="root"></div></body></html>\n'
    files["pen-test.html"] = (b'<!doctype html><html><head>'
                              b'<style nonce="__FERNGROVE_STYLE_NONCE__">canvas{display:block}</style>'
                              b'</head><body><canvas></canvas>'
                              b'<script>document.title = "pen";</script></body></html>\n')
    files["docs/index.html"] = PAGE.format(title="docs", n=7).encode()
    files["empty.txt"] = b""
    files["sw.js"] = b"self.addEventListener('fetch', () => {});\n"
    files["pdf.worker.min.mjs"] = words(rng, 4000).encode()
    files["my file.txt"] = "a file with a space in its name\n".encode()
    files["fonts/caf\u00e9.woff2"] = b"wOF2" + rng.randbytes(3000)
    files["fonts/README.md"] = b"# Fonts\n"
    files["Upper.JS"] = b"export const upper = 1;\n"
    # Names the generated source must quote: a quote, '?', '#', '$', and
    # an escaped byte followed by a digit.
    files['odd/q"uote?#$\u00e91.txt'] = b"odd"
    files["assets/large-text.js"] = (words(rng, args.large // 5).encode() * 2)[: args.large]
    i = 0
    while len(files) < args.count:
        kind = i % 6
        depth = i % 4
        folder = "/".join(f"d{(i // 7 + k) % 5}" for k in range(depth))
        prefix = folder + "/" if folder else ""
        if kind == 0:
            files[f"assets/chunk-{i:04d}.js"] = words(rng, rng.randint(1, 3000)).encode()
        elif kind == 1:
            files[f"{prefix}image-{i}.png"] = b"\x89PNG\r\n\x1a\n" + rng.randbytes(rng.randint(0, 20000))
        elif kind == 2:
            files[f"{prefix}page-{i}.html"] = PAGE.format(title=f"page {i}", n=i).encode()
        elif kind == 3:
            files[f"{prefix}style-{i}.css"] = ("p{margin:%dpx}" % i * rng.randint(1, 500)).encode()
        elif kind == 4:
            files[f"{prefix}data-{i}.json"] = ('{"n": %d, "xs": [%s]}' % (
                i, ",".join(str(rng.randint(0, 999)) for _ in range(rng.randint(0, 400))))).encode()
        else:
            files[f"{prefix}blob-{i}"] = rng.randbytes(rng.randint(1, 5000))
        i += 1
    for rel, data in files.items():
        p = os.path.join(args.out, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
