// The assistant's connection tools through the real engine over a store in
// memory: the calendar accounts as the model reads them, what each surface
// can connect, the form opened (and nothing else) for a setup, and a
// disconnect that happens only after the user's yes, taking the keychain's
// secret with it.
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import type { CredentialStore } from "../../core/credentials";
import type { WorkspaceRuntime, WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps } from "../../core/workspace/testing/oru";
import { CalendarConnector, secretKey, versionsKey } from "./accounts/connector";
import calendarArea from "./index";
import { connectionsHost, type Surface } from "./oruHost";

const oru = await loadOru();

const workspace = testWorkspace();
let s: WorkspaceServices;
let keychain: Map<string, string>;
let credentials: CredentialStore;
let opened: string[];
let asked: { summary: string; targetId: string | null }[];
let answer: unknown;

beforeEach(async () => {
  ({ s } = await workspace.open());
  keychain = new Map();
  credentials = {
    readPrefix: async (p: string) => Object.fromEntries([...keychain].filter(([k]) => k.startsWith(p))),
    get: async (k: string) => keychain.get(k) ?? null,
    set: async (k: string, v: string) => void keychain.set(k, v),
    remove: async (k: string) => void keychain.delete(k),
  } as CredentialStore;
  opened = [];
  asked = [];
  answer = "allow";
});

const connector = () => new CalendarConnector({
  planning: s.planning, credentials, profileId: "human", domain: "t",
  fetch: () => Promise.reject(new Error("no network here")), parseXml: () => { throw new Error("no XML here"); },
});
const host = (surface: Surface = "desktop", approvals = true) => ({
  connections: connectionsHost({ accounts: s.planning.integrationAccounts, surface, disconnect: (id) => connector().disconnect(id), open: (p) => opened.push(p) }),
  ...(approvals ? { approvals: { ask: async (p: { summary: string; targetId: string | null }) => (asked.push(p), answer) } } : {}),
});

// Two accounts as Settings › Calendar leaves them: a CalDAV server with its
// secret in the keychain, and a read-only Google account that failed its
// last read.
async function accounts() {
  const work = await s.planning.integrationAccounts.create({ provider: "caldav", displayName: "Work", remoteAccountId: "https://cal.example.org/", canWrite: true });
  const home = await s.planning.integrationAccounts.create({ provider: "google", displayName: "Home", remoteAccountId: "ann@example.org", canWrite: false });
  await s.planning.integrationAccounts.update(home.id, { status: "needs-attention", lastError: "The sign-in expired.", lastSyncedAt: "2027-01-09T08:00:00.000Z" });
  keychain.set(secretKey(work.id), JSON.stringify({ kind: "caldav", url: "https://cal.example.org/", username: "ann", password: "hunter2" }));
  keychain.set(versionsKey(work.id), "{}");
  keychain.set(secretKey(home.id), "{}");
  return { work: String(work.id), home: String(home.id) };
}

const CALDAV_IN_BROWSER = "CalDAV calendar can't be connected here: it needs requests to other servers, which a browser tab cannot make; calendar and file requests (WebDAV), which this app cannot send here.";

describe("Connection tools", () => {
  it("are offered with the Calendar area's host when the page has a workspace runtime", () => {
    const names = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => n.startsWith("connection_"));
    const runtime = { services: s, credentials } as unknown as WorkspaceRuntime;
    expect(names(calendarArea.oruHosts!(s, runtime))).toEqual(["connection_list", "connection_check", "connection_setup", "connection_remove"]);
    expect(names(calendarArea.oruHosts!(s, undefined))).toEqual([]);
    // Nothing they do can be taken back by an undo: a disconnect forgets the sign-in.
    expect(["connection_list", "connection_check", "connection_setup", "connection_remove"].map((n) => oru.oruToolUndoable(n))).toEqual([false, false, false, false]);
  });

  it("list and check the accounts and what this surface can connect", async () => {
    const run = (surface: Surface) => oruSteps(() => host(surface));
    await run("desktop")([
      ["connection_list", {}, true, "No calendar accounts are connected.\n\nConnections this app sets up:\n" +
        "- caldav: CalDAV calendar can be connected here: connection_setup opens its form, where the user signs in.\n" +
        "- google: Google Calendar can be connected here: connection_setup opens its form, where the user signs in."],
    ]);
    const { work, home } = await accounts();
    await run("desktop")([
      ["connection_list", {}, true, new RegExp(`^Connected calendar accounts:\n` +
        `- "Home" \\(Google Calendar, id ${home}\\): needs attention, read-only, last read 2027-01-09T08:00:00.000Z; its last error: The sign-in expired.\n` +
        `- "Work" \\(CalDAV calendar, id ${work}\\): connected\n\nConnections this app sets up:`)],
      ["connection_check", { kind: "caldav" }, true, `CalDAV calendar can be connected here: connection_setup opens its form, where the user signs in.\n\nConnected now:\n- "Work" (CalDAV calendar, id ${work}): connected`],
      ["connection_check", { kind: "imap" }, true, "Mail (IMAP) is not a connection this app sets up.\n\nNone is connected now."],
    ]);
    await run("browser")([
      ["connection_check", { kind: "caldav" }, true, `${CALDAV_IN_BROWSER}\n\nConnected now:\n- "Work" (CalDAV calendar, id ${work}): connected`],
      ["connection_check", { kind: "google" }, true, /^Google Calendar can be connected here/],
      ["connection_list", {}, true, new RegExp(`\n- caldav: ${CALDAV_IN_BROWSER.replace(/[().]/g, "\\$&")}\n- google: Google Calendar can be connected here`)],
    ]);
    // The list leaves out what is already disconnected.
    await s.planning.integrationAccounts.update(home, { status: "disconnected" });
    await run("desktop")([["connection_list", {}, true, new RegExp(`^Connected calendar accounts:\n- "Work" [^\n]+\n\n`)]]);
  });

  it("setup opens the app's own form and takes no secret", async () => {
    await oruSteps(() => host("desktop"))([
      ["connection_setup", { kind: "caldav" }, true, "Opened the form to connect CalDAV calendar in Settings. The user fills it in and connects there; their password or sign-in never passes through Oru, so do not ask for it."],
      ["connection_setup", { kind: "google" }, true, /^Opened the form to connect Google Calendar in Settings\./],
      ["connection_setup", { kind: "imap" }, false, "Mail (IMAP) is not a connection this app sets up."],
      ["connection_setup", { kind: "caldav", password: "hunter2" }, false, /^Invalid arguments for connection_setup: .*password/],
      ["connection_setup", { kind: "fax" }, false, /^Invalid arguments for connection_setup/],
    ]);
    await oruSteps(() => host("browser"))([["connection_setup", { kind: "caldav" }, false, CALDAV_IN_BROWSER]]);
    expect(opened).toEqual(["caldav", "google"]);
  });

  it("remove disconnects only after the user allowed it", async () => {
    const { work, home } = await accounts();
    const stays = async (id: string) => {
      expect(await s.planning.integrationAccounts.get(id)).not.toBeNull();
      expect(keychain.has(secretKey(id))).toBe(true);
    };
    const refusals: [answer: unknown, approvals: boolean][] = [["deny", true], ["dismiss", true], [null, true], ["yes", true], ["allow", false]];
    for (const [given, approvals] of refusals) {
      answer = given;
      await oruSteps(() => host("desktop", approvals))([
        ["connection_remove", { id: work }, false, `The user did not allow disconnecting "Work"; it stays connected.`],
      ]);
      await stays(work);
    }
    expect(asked).toHaveLength(4);
    expect(asked[0]).toMatchObject({ targetId: work, summary: `Oru wants to disconnect "Work" (CalDAV calendar): its calendars leave this app and its sign-in is forgotten.` });

    asked = [];
    await oruSteps(() => host())([["connection_remove", { id: "nope" }, false, "No connected account has the id nope; connection_list shows their ids."]]);
    expect(asked).toEqual([]);

    answer = "allow";
    await oruSteps(() => host())([
      ["connection_remove", { id: work }, true, `Disconnected "Work" (CalDAV calendar); its calendars and sign-in are gone from this app.`],
    ]);
    expect(await s.planning.integrationAccounts.get(work)).toBeNull();
    expect([keychain.has(secretKey(work)), keychain.has(versionsKey(work))]).toEqual([false, false]);
    await stays(home);
  });

  it("a keychain that fails leaves the account connected and says so", async () => {
    const { work } = await accounts();
    credentials.remove = async () => { throw new Error("keychain locked"); };
    await oruSteps(() => host())([["connection_remove", { id: work }, false, `Disconnecting "Work" failed: keychain locked`]]);
    expect(await s.planning.integrationAccounts.get(work)).not.toBeNull();
  });
});
