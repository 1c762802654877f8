// The sign-in pages outside the workspace: approving a device, and finishing
// a sign-in from a link or a provider's callback.
import { defineArea } from "../../core/feature";
import { notAvailableYet } from "../../ui/placeholders";

export default defineArea({
  id: "signin",
  standalone: [
    { page: "AuthDevice", matches: (path) => path === "/auth/device", load: notAvailableYet },
    { page: "AuthCallback", matches: (path) => path.startsWith("/auth"), load: notAvailableYet },
  ],
});
