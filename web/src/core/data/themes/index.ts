// App themes kept as Files. The pages area's index.ts installs the slice;
// views reach the service as `services.themes`.
import type { DataSlice } from "../../workspace/services";
import { themesService, type ThemesService } from "./service";

export type { ThemeDefinition, ThemesService } from "./service";

declare module "../../workspace/services" {
  interface WorkspaceServices {
    themes: ThemesService;
  }
}

export const themesSlice: DataSlice = {
  name: "themes",
  open: ({ store, newId, now, changes }) => themesService({ store, newId, now }, changes),
};
