// The owner's scheduling links. The calendar area's index.ts installs the
// slice; views reach it as `services.scheduling`. The engine's scheduling
// operations are bound on first use, so a workspace whose engine lacks them
// opens everything else.
import { apiFetch } from "../../api/client";
import { PUBLIC_SITE_ORIGIN } from "../../api/settings";
import { roomService } from "../../rooms/service";
import { loadScheduling, type SchedulingAdapter } from "../../store/scheduling";
import type { DataSlice } from "../../workspace/services";
import { schedulingService, type SchedulingService } from "./service";

export { STATUS, statusLine, age, type StatusLine } from "./status";
export { REVOKE_FAILED, ROOM_FAILED, ScheduleServiceError, schedulingService, type SchedulingService } from "./service";

declare module "../../workspace/services" {
  interface WorkspaceServices {
    scheduling: SchedulingService;
  }
}

// The booking page is served by the same web front end; the desktop
// window's own scheme is not one a guest can open.
function pageOrigin(): string {
  return /^https?:$/.test(location.protocol) ? location.origin : PUBLIC_SITE_ORIGIN;
}

export const schedulingSlice: DataSlice = {
  name: "scheduling",
  open: ({ store, changes, now, services }) => {
    let engine: Promise<SchedulingAdapter> | undefined;
    return schedulingService({
      store, changes, now,
      engine: () => {
        engine ??= loadScheduling();
        engine.catch(() => { engine = undefined; });
        return engine;
      },
      expand: (events, window) => services.planning.events.expand(events, window),
      request: (path, init) => apiFetch(path, { auth: "session", throwOnError: false, method: init.method, body: init.body }),
      pageOrigin,
      // Guests wait in the lobby until the owner admits them.
      makeRoom: async () => (await roomService.create(true)).roomId,
      booked: (detail) => window.dispatchEvent(new CustomEvent("fg:schedule-booked", { detail })),
    });
  },
};
