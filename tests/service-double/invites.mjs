// Calendar invitations by e-mail: the service sends an iCalendar request
// to an address for a signed-in account. The double keeps each one in the
// outbox (kind "invite") with a token the invitee's answer would carry;
// nothing is sent anywhere.
import { randomBytes } from "node:crypto";
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MAX_ICS = 256 * 1024;
const FIELDS = ["to", "name", "title", "ics"];

function validate(b) {
  if (!Object.keys(b).every((k) => FIELDS.includes(k))) return `an invitation has only ${FIELDS.join(", ")}`;
  if (typeof b.to !== "string" || !EMAIL.test(b.to) || b.to.length > 320) return "to must be an e-mail address";
  if (b.name !== null && b.name !== undefined && (typeof b.name !== "string" || b.name.length > 200)) return "name must be a text of at most 200 characters or null";
  if (typeof b.title !== "string" || b.title.length > 2000) return "title must be a text of at most 2,000 characters";
  if (typeof b.ics !== "string" || !b.ics.startsWith("BEGIN:VCALENDAR\r\n") || !/\r\nMETHOD:REQUEST\r\n/.test(b.ics) || b.ics.length > MAX_ICS)
    return "ics must be an iCalendar REQUEST of at most 256 KiB";
  return null;
}

export const inviteRoutes = [
  {
    method: "POST", path: "/api/v1/invites/send", validate,
    handle(c) {
      const { account } = authenticate(c);
      if (!EMAIL.test(c.body.to ?? "")) throw new Refusal(400, "invite_address_invalid", { error: "This e-mail address can't take invitations." });
      const inviteId = "inv_" + randomBytes(8).toString("hex");
      const token = randomBytes(16).toString("base64url");
      c.state.outbox.push({
        kind: "invite", to: c.body.to.toLowerCase(), from: account.accountId, name: c.body.name ?? null, title: c.body.title, ics: c.body.ics,
        inviteId, token, sentAt: new Date(c.state.now()).toISOString(),
      });
      return { status: 201, body: { inviteId, token } };
    },
  },
];
