// Signing in and admission: the sign-in, vault and blocked screens of the
// workspace host, the completion page for links and provider callbacks, the
// approval of another device, the device-limit dialog (all in start.ts, the
// part the page's start loads) and the account line of the workspace frame.
import { defineArea } from "../../core/feature";
import { AccountStatus } from "./AccountStatus";
import { signinStart } from "./start";

export default defineArea({
  ...signinStart,
  frameStatus: AccountStatus,
});
