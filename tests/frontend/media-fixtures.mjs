// Test media made on the spot: a VP8/WebM clip with gst-launch-1.0 and
// spoken English with espeak-ng.
import { execFileSync } from "node:child_process";

export function makeWebm(path, seconds, size = "320x240") {
  const [w, h] = size.split("x");
  execFileSync("gst-launch-1.0", ["-q", "videotestsrc", `num-buffers=${seconds * 30}`, "pattern=ball", "!",
    `video/x-raw,width=${w},height=${h},framerate=30/1`, "!", "vp8enc", "deadline=1", "!", "webmmux", "!", "filesink", `location=${path}`]);
  return path;
}
