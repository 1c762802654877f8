// The chunks a feature area's routes load until the area's own views land:
// `load: notAvailableYet` in the area's index.ts is the line its real view
// replaces.
import type { ViewModule } from "../core/router/routes";

export const notAvailableYet = (): Promise<ViewModule> => import("./NotAvailable");
export const pendingSurface = (): Promise<ViewModule> => import("./PendingSurface");
