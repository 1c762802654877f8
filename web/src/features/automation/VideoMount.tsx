// A video file kept in local storage: its document and its bytes (base64),
// as a test puts them there.
import { readLocal, writeLocal } from "../../platform/storage";
import { saveFile } from "../../platform/files";
import type { VideoSource } from "../../platform/media/range";
import { VideoViewer, type VideoServices } from "../../ui/media/VideoViewer";
import { getMediaProvider } from "../../platform/media/providers";
import { resumeStalledPlayback } from "../../platform/media/stall";
import { exposeToAutomation } from "../../core/engines/automation";
import { VIDEO_BYTES_KEY, VIDEO_FILE_KEY } from "./keys";
import { base64ToBytes } from "../../platform/base64";

// A benchmark and the window suite open videos too large for local storage
// through the very provider the viewer uses, and watch their players for
// stalls as the viewer does.
exposeToAutomation("media", Object.freeze({ getMediaProvider, resumeStalledPlayback }));

function bytes(): Uint8Array | null {
  const b64 = readLocal(VIDEO_BYTES_KEY);
  if (!b64) return null;
  return base64ToBytes(b64);
}

const services: VideoServices = {
  files: {
    async open(id) {
      const f = JSON.parse(readLocal(VIDEO_FILE_KEY) ?? "null") as { id: string; title?: string; content: string } | null;
      return f && f.id === id ? f : null;
    },
    async save(id, content) {
      const f = JSON.parse(readLocal(VIDEO_FILE_KEY) ?? "null");
      writeLocal(VIDEO_FILE_KEY, JSON.stringify({ ...f, id, content }));
    },
  },
  video: {
    async source(mediaId): Promise<VideoSource | null> {
      const all = bytes();
      if (!all) return null;
      return {
        mediaId, size: all.length, mimeType: "video/webm",
        read: async (start, end) => all.slice(start, end), prefetch: () => {}, prefetchTail: () => {}, release: () => {},
      };
    },
  },
  saveFile: async (blob, name) => { await saveFile(blob, name); },
};

export default function VideoMount() {
  return <main data-view="AutomationVideo"><VideoViewer fileId="video-1" services={services} /></main>;
}
