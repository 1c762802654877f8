// Debian's Radicale as the CalDAV peer of a test: one user, a fresh storage
// folder, a free loopback port; stopped (and its folder removed) by stop(),
// by its pid.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const RADICALE = "/usr/bin/radicale";

const freePort = () => new Promise((ok, fail) => {
  const s = createServer().on("error", fail).listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => ok(port)); });
});

export async function startRadicale({ user = "ann", password = "secret" } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "fg-radicale-"));
  writeFileSync(join(dir, "users"), `${user}:${password}\n`);
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const child = spawn(RADICALE, ["--server-hosts", `127.0.0.1:${port}`, "--storage-filesystem-folder", join(dir, "store"),
    "--auth-type", "htpasswd", "--auth-htpasswd-filename", join(dir, "users"), "--auth-htpasswd-encryption", "plain"],
  { stdio: ["ignore", "ignore", "inherit"] });
  let up = false;
  for (let i = 0; i < 150 && !up; i++) {
    up = await fetch(origin + "/").then(() => true, () => false);
    if (!up) await new Promise((r) => setTimeout(r, 100));
  }
  const stop = () => {
    try { process.kill(child.pid); } catch { /* already gone */ }
    rmSync(dir, { recursive: true, force: true });
  };
  if (!up) { stop(); throw new Error("Radicale did not start"); }
  const authorization = `Basic ${Buffer.from(`${user}:${password}`).toString("base64")}`;
  // A plain request as the user, beside the client under test.
  const raw = (path, init = {}) => fetch(origin + path, { ...init, headers: { authorization, ...(init.headers ?? {}) } });
  return {
    origin, dir, user, password, raw, stop,
    async calendar(path, name) {
      const res = await raw(path, { method: "MKCALENDAR", headers: { "content-type": "application/xml" },
        body: `<c:mkcalendar xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:set><d:prop><d:displayname>${name}</d:displayname></d:prop></d:set></c:mkcalendar>` });
      if (res.status !== 201) throw new Error(`MKCALENDAR ${path}: ${res.status}`);
    },
    async put(path, ics) {
      const res = await raw(path, { method: "PUT", headers: { "content-type": "text/calendar" }, body: ics });
      if (res.status !== 201 && res.status !== 204) throw new Error(`PUT ${path}: ${res.status}`);
    },
    // The calendar's events as the server has them: a plain REPORT of the
    // whole calendar, href to calendar data.
    async report(path) {
      const res = await raw(path, { method: "REPORT", headers: { depth: "1", "content-type": "application/xml" },
        body: `<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/><c:calendar-data/></d:prop>` +
          `<c:filter><c:comp-filter name="VCALENDAR"/></c:filter></c:calendar-query>` });
      const text = await res.text();
      const out = {};
      for (const m of text.matchAll(/<(?:\w+:)?href>([^<]+)<\/(?:\w+:)?href>[\s\S]*?<(?:\w+:)?calendar-data[^>]*>([\s\S]*?)<\/(?:\w+:)?calendar-data>/g))
        out[m[1]] = m[2].replace(/&#13;/g, "\r").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
      return out;
    },
  };
}

// One VEVENT of an hour from `start` (basic UTC form).
export function icsEvent(uid, title, start) {
  const end = start.replace(/T(\d\d)/, (_m, h) => `T${String(Number(h) + 1).padStart(2, "0")}`);
  return ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//test//EN", "BEGIN:VEVENT", `UID:${uid}`, "DTSTAMP:20250101T000000Z",
    `DTSTART:${start}`, `DTEND:${end}`, `SUMMARY:${title}`, "END:VEVENT", "END:VCALENDAR", ""].join("\r\n");
}
