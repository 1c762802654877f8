// The feature areas' data slices (services.ts says what one is), which each
// area names in its index.ts: every generation this page opens adds their
// services to core's. The page's entry reads this module through the areas'
// assembly, so it imports no more than types: the services themselves load
// with the first generation.
import type { DataSlice } from "./services";

let installed: readonly DataSlice[] = [];

// Called once, with the feature areas, by core/areas.ts.
export function installDataSlices(slices: readonly DataSlice[]): void {
  installed = slices;
}

// What every generation this page opens adds to core's services.
export function installedDataSlices(): readonly DataSlice[] {
  return installed;
}
