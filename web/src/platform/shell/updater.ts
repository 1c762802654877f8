// The updater plug-in: check for a signed update, then download and install
// it with progress events.
import { requirePlugin } from "./global";
import { invoke, pluginCommand } from "./core";
import { listen } from "./event";

requirePlugin("updater");

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength?: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
}

export class Update {
  readonly version: string;
  readonly currentVersion?: string;
  readonly date?: string;
  readonly body?: string;
  private readonly rid: number;
  constructor(meta: UpdateMetadata) {
    this.rid = meta.rid;
    this.version = meta.version;
    this.currentVersion = meta.currentVersion;
    this.date = meta.date;
    this.body = meta.body;
  }
  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    const event = `updater://progress/${this.rid}`;
    const unlisten = await listen<DownloadEvent>(event, (e) => onEvent?.(e.payload));
    try {
      await invoke(pluginCommand("updater", "download_and_install"), { rid: this.rid, event });
    } finally {
      unlisten();
    }
  }
}

export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMetadata | null>(pluginCommand("updater", "check"), {});
  return meta ? new Update(meta) : null;
}
