// One connector per open workspace, shared by the Calendar and Settings so
// that their sends and reads of an account go through one queue.
import type { WorkspaceRuntime } from "../../../core/workspace/services";
import { connectionTransportOf, resolveConnectionFetch } from "../../../platform/platform";
import { PUBLIC_SITE_ORIGIN } from "../../../core/api/settings";
import { exposeToAutomation } from "../../../core/engines/automation";
import { CalendarConnector } from "./connector";
import { googleEndpoints, refreshGoogle } from "./oauth";

const connectors = new WeakMap<WorkspaceRuntime, CalendarConnector>();

export const CONNECT_NEEDS_DESKTOP = "Connecting a CalDAV server needs the desktop app: the browser cannot reach other servers for the page.";
export const NO_KEYCHAIN = "Calendar accounts need the account keychain, which is not open in this workspace.";

// Whether this runtime can reach a CalDAV server at all.
export const caldavReachable = () => {
  const t = connectionTransportOf();
  return t.corsFree && t.webdavMethods;
};

export function connectorFor(runtime: WorkspaceRuntime): CalendarConnector | null {
  if (!runtime.credentials) return null;
  let c = connectors.get(runtime);
  if (!c) {
    const fetch = resolveConnectionFetch();
    c = new CalendarConnector({
      planning: runtime.services.planning,
      credentials: runtime.credentials,
      fetch: (url, init) => fetch(url, init),
      parseXml: (text) => new DOMParser().parseFromString(text, "application/xml"),
      profileId: "human",
      domain: new URL(PUBLIC_SITE_ORIGIN).host,
      google: { refresh: refreshGoogle, get apiBase() { return googleEndpoints().api; } },
    });
    connectors.set(runtime, c);
  }
  return c;
}

// Under automation, the connector and the fetch it goes through, so a
// benchmark in the window can time the very read a user waits for against
// a bare request down the same road.
exposeToAutomation("calendarAccounts", Object.freeze({
  connectorFor,
  connectionFetch: (url: string, init?: RequestInit) => resolveConnectionFetch()(url, init),
}));
