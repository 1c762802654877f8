// What the page's start needs of signing in: the admission screens (sign
// in, vault set-up and unlock, a pending account request, a blocked
// workspace), the device-limit dialog and the pages chosen by path. The
// start imports only this of the area (features/start.ts); the account line
// of the workspace frame stays in index.ts, with the workspace's code.
import type { StartArea } from "../../core/feature";
import { AdmissionScreen } from "./AdmissionScreen";
import { DeviceLimitDialog } from "./DeviceLimitDialog";

export const signinStart = {
  id: "signin",
  standalone: [
    { page: "AuthDevice", title: "Approve a device", matches: (path) => path === "/auth/device", load: () => import("./AuthDevice") },
    { page: "AuthCallback", title: "Sign in", matches: (path) => path.startsWith("/auth"), load: () => import("./AuthCallback") },
  ],
  deviceLimitDialog: DeviceLimitDialog,
  admissionScreen: AdmissionScreen,
} satisfies StartArea;
