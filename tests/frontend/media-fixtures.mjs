// Test media made on the spot: a VP8/WebM clip with gst-launch-1.0 and
// spoken English with espeak-ng.
import { execFileSync } from "node:child_process";
import { statSync } from "node:fs";

export function makeWebm(path, seconds, size = "320x240") {
  const [w, h] = size.split("x");
  execFileSync("gst-launch-1.0", ["-q", "videotestsrc", `num-buffers=${seconds * 30}`, "pattern=ball", "!",
    `video/x-raw,width=${w},height=${h},framerate=30/1`, "!", "vp8enc", "deadline=1", "!", "webmmux", "!", "filesink", `location=${path}`]);
  return path;
}

// A clip of at least `mib` MiB, for players that must seek within the file
// rather than hold it whole: 360p noise at a high bit rate (cheap enough to
// decode in time on a busy machine), as many frames as the size takes. "webm" is VP8 in WebM; "mp4" H.264 in MP4 with its index
// at the end, as a camera writes it.
export function makeLargeClip(path, mib, kind = "webm") {
  const encode = kind === "mp4"
    ? ["openh264enc", "bitrate=40000000", "complexity=low", "!", "h264parse", "!", "mp4mux"]
    : ["vp8enc", "deadline=1", "target-bitrate=40000000", "cpu-used=16", "!", "webmmux"];
  const target = mib * 1024 * 1024;
  for (let frames = 60; ; ) {
    execFileSync("gst-launch-1.0", ["-q", "videotestsrc", `num-buffers=${frames}`, "pattern=snow", "!",
      "video/x-raw,width=640,height=360,framerate=30/1", "!", ...encode, "!", "filesink", `location=${path}`], { stdio: ["ignore", "ignore", "inherit"] });
    const size = statSync(path).size;
    if (size >= target) return path;
    frames = Math.ceil((frames * target * 1.05) / size);
  }
}
