// Listen's data: audio Files, their sounds and playlists. The listen
// area's index.ts installs the slice; views reach it as `services.listen`,
// and Discover hands podcast episodes to `services.listen.addEpisode`.
import type { DataSlice } from "../../workspace/services";
import { decodeForLibrary, readTags } from "./decode";
import { listenService } from "./service";
import type { ListenService } from "./types";

export { IMPORT_PAUSED } from "./service";
export { audioOf, emptyPart } from "./part";
export * from "./types";

declare module "../../workspace/services" {
  interface WorkspaceServices {
    listen: ListenService;
  }
}

export const listenSlice: DataSlice = {
  name: "listen",
  open: ({ store, files, newId, now, changes, services }) =>
    listenService({ store, files, newId, now, services, decode: decodeForLibrary, readTags }, changes),
};
