// Audio fixtures for the Listen suites, made by other programs than the
// application: a tone with sox, encoded with lame, flac, oggenc and
// GStreamer's AAC encoder, tagged by their own options or by mutagen, whose
// reading of the tags is what the import must agree with.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

// Debian's own Python, which has mutagen.
const PY = "/usr/bin/python3";
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "pipe", "pipe"] });

const MUTAGEN_TAGS = `
import json, sys, mutagen
f = mutagen.File(sys.argv[1], easy=True)
def one(k):
    v = (f.tags or {}).get(k)
    return v[0] if v else None
def num(k):
    v = one(k)
    return int(str(v).split("/")[0]) if v else None
print(json.dumps({"title": one("title"), "artist": one("artist"), "album": one("album"), "albumArtist": one("albumartist"),
  "trackNumber": num("tracknumber"), "discNumber": num("discnumber"), "bpm": float(one("bpm")) if one("bpm") else None,
  "length": f.info.length}))
`;

// What mutagen reads of a file's tags and length.
export const mutagenTags = (path) => JSON.parse(run(PY, ["-c", MUTAGEN_TAGS, path]).toString());

const MUTAGEN_SET = `
import sys, mutagen
f = mutagen.File(sys.argv[1], easy=True)
for kv in sys.argv[2:]:
    k, v = kv.split("=", 1)
    f[k] = v
f.save()
`;
const tag = (path, fields) => run(PY, ["-c", MUTAGEN_SET, path, ...Object.entries(fields).map(([k, v]) => `${k}=${v}`)]);

// A stereo tone of `seconds` at `freq` Hz.
export function tone(dir, name, seconds, freq = 440) {
  const path = join(dir, name);
  run("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", String(seconds), "sine", String(freq), "vol", "0.5"]);
  return path;
}

// Two tracks of one album (MP3 and FLAC, "Track 2" and "Track 10"), an Ogg
// single and an M4A single.
export function makeTracks(dir) {
  const wav = tone(dir, "tone.wav", 3);
  const long = tone(dir, "long.wav", 5, 660);
  const mp3 = join(dir, "track-2.mp3");
  run("lame", ["--quiet", "-b", "128", "--tt", "Track 2", "--ta", "Ana", "--tl", "Fixture Album", "--tn", "2", wav, mp3]);
  tag(mp3, { albumartist: "Ana & Co", bpm: "120", discnumber: "1" });
  const flac = join(dir, "track-10.flac");
  run("flac", ["--silent", "-f", "--tag=TITLE=Track 10", "--tag=ARTIST=Ana", "--tag=ALBUM=Fixture Album", "--tag=ALBUMARTIST=Ana & Co",
    "--tag=TRACKNUMBER=10", "--tag=BPM=100", "-o", flac, long]);
  const ogg = join(dir, "single.ogg");
  run("oggenc", ["-Q", "-t", "Ogg Single", "-a", "Ben", "-o", ogg, wav]);
  const m4a = join(dir, "single.m4a");
  run("gst-launch-1.0", ["-q", "filesrc", `location=${wav}`, "!", "wavparse", "!", "audioconvert", "!", "avenc_aac", "!", "mp4mux", "!", "filesink", `location=${m4a}`]);
  tag(m4a, { title: "M4A Single", artist: "Cy" });
  return { wav, mp3, flac, ogg, m4a };
}
