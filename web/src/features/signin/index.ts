// Signing in and admission: the sign-in, vault and blocked screens of the
// workspace host, the completion page for links and provider callbacks, the
// approval of another device, the device-limit dialog and the account line
// of the workspace frame.
import { defineArea } from "../../core/feature";
import { AccountStatus } from "./AccountStatus";
import { AdmissionScreen } from "./AdmissionScreen";
import { DeviceLimitDialog } from "./DeviceLimitDialog";

export default defineArea({
  id: "signin",
  standalone: [
    { page: "AuthDevice", title: "Approve a device", matches: (path) => path === "/auth/device", load: () => import("./AuthDevice") },
    { page: "AuthCallback", title: "Sign in", matches: (path) => path.startsWith("/auth"), load: () => import("./AuthCallback") },
  ],
  frameStatus: AccountStatus,
  deviceLimitDialog: DeviceLimitDialog,
  admissionScreen: AdmissionScreen,
});
