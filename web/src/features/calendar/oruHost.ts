// The assistant's connections service: the calendar accounts Settings ›
// Calendar shows, listed for the model, its form opened for the user, and
// an account disconnected through the connector. No secret ever passes
// through here: the user types a password, or signs in, in Settings' own
// form, which hands it to the account keychain; the model can only open
// that form. The engine asks the user before anything is disconnected.
import type { IntegrationAccountRecord } from "../../core/model/planning";
import type { IntegrationAccountsService } from "../../core/workspace/planningService";
import type { PlatformInfo } from "../../platform/info";
import { NO_KEYCHAIN } from "./accounts/runtime";

// What Settings › Calendar connects: a CalDAV server through its form, a
// Google account through the provider's sign-in.
export const SETUP_KINDS = ["caldav", "google"] as const;
export type SetupKind = (typeof SETUP_KINDS)[number];

export type Surface = "desktop" | "browser" | "ios" | "android";
export const surfaceOf = (info: Pick<PlatformInfo, "runtime" | "os">): Surface =>
  info.runtime === "desktop" ? "desktop" : info.runtime === "phone" ? (info.os === "ios" ? "ios" : "android") : "browser";

export interface ConnectionsDeps {
  accounts: Pick<IntegrationAccountsService, "list">;
  surface: Surface;
  // The connector's disconnect (the keychain's secret first); absent where
  // the keychain is not open.
  disconnect: ((accountId: string) => Promise<void>) | null;
  // Shows Settings › Calendar with the kind's form open.
  open(kind: SetupKind): void;
}

export interface ListedAccount {
  id: string;
  kind: IntegrationAccountRecord["provider"];
  name: string;
  status: IntegrationAccountRecord["status"];
  canWrite: boolean;
  lastSyncedAt: string | null;
  lastError: string | null;
}

const isSetupKind = (kind: unknown): kind is SetupKind => (SETUP_KINDS as readonly unknown[]).includes(kind);

export function connectionsHost(deps: ConnectionsDeps) {
  return {
    async list(): Promise<{ surface: Surface; kinds: SetupKind[]; accounts: ListedAccount[] }> {
      const accounts = (await deps.accounts.list())
        .filter((a) => a.status !== "disconnected")
        .sort((a, b) => a.displayName.localeCompare(b.displayName) || a.id.localeCompare(b.id));
      return {
        surface: deps.surface, kinds: [...SETUP_KINDS],
        accounts: accounts.map((a) => ({
          id: a.id, kind: a.provider, name: a.displayName, status: a.status, canWrite: a.canWrite,
          lastSyncedAt: a.lastSyncedAt, lastError: a.lastError,
        })),
      };
    },
    async openSetup(kind: unknown): Promise<null> {
      if (!isSetupKind(kind)) throw new Error(`this app does not set up ${String(kind)}`);
      deps.open(kind);
      return null;
    },
    async remove(accountId: unknown): Promise<null> {
      if (typeof accountId !== "string" || !accountId) throw new Error("no account named");
      if (!deps.disconnect) throw new Error(NO_KEYCHAIN);
      await deps.disconnect(accountId);
      return null;
    },
  };
}
