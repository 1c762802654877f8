// Calendar invitations: sent after an event is saved to its new
// participants, by sealed direct message (the "calendar-invite" payload, to
// people with a contact fingerprint) and by e-mail (the service sends an
// iCalendar request to their address); received ones are accepted into
// the calendar once. A received invitation is outside input: it is read
// only through readInvitation's checks.
import type { EventRecord, PersonRecord } from "../model/planning";
import { live } from "../model/records";
import { directConversationId, type MessagingRuntime } from "../messaging/runtime";
import { serviceCaller, sessionRequester, type Requester } from "../messaging/service";
import { eventOfInvitation, invitationOf, readInvitation, type InvitationData } from "../planning/invitation";
import { writeIcs } from "../planning/ics";
import { applyPlan, type IdentityAdapter } from "../store/identity";
import type { RecordStore } from "../store/records";
import type { PlanningService } from "../workspace/planningService";

export type Channel = "message" | "email";
export const CHANNEL_WORDS: Record<Channel, string> = { message: "message", email: "email" };
// A message's answer that is not an event: the user said no.
export const DECLINED = "declined";

export const channelsText = (channels: readonly Channel[]) => {
  const words = (["message", "email"] as const).filter((c) => channels.includes(c)).map((c) => CHANNEL_WORDS[c]);
  return words.join(" and ");
};
export const sendLabel = (channels: readonly Channel[]) => `Send ${channelsText(channels)} & save`;
export const undeliveredText = (channels: readonly Channel[]) =>
  `Event and participants saved, but ${channelsText(channels)} invitation delivery could not be confirmed. Check before retrying.`;
export const NO_EMAIL = "No email on file for this person";

export const primaryEmail = (p: PersonRecord): string | null =>
  (p.emails.find((e) => e.primary) ?? p.emails[0])?.address ?? null;

export function inviteService(request: Requester = sessionRequester) {
  const call = serviceCaller("/api/v1/invites/", request);
  return {
    send: (body: { to: string; name: string | null; title: string; ics: string }) =>
      call<{ inviteId: string; token: string }>("POST", "send", body),
  };
}
export type InviteService = ReturnType<typeof inviteService>;

// The event an invitation becomes: one per sender and invited event, so a
// second delivery or an invitation sent again lands on the same event.
export function invitedEventId(from: string, data: InvitationData, messageId: string): string {
  const source = data.sourceEventId.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 64);
  return `invite-${from.replace(/[^0-9a-f]/g, "").slice(0, 32)}-${source || messageId.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 64)}`;
}

export interface InvitationDeps {
  own: RecordStore;
  planning: PlanningService;
  messaging: () => Promise<MessagingRuntime>;
  identity: () => Promise<IdentityAdapter>;
  service: InviteService;
  domain: string;
  now: () => string;
  changed: (collections: string[]) => void;
}

export function invitations(deps: InvitationDeps) {
  async function senderName(m: MessagingRuntime): Promise<string | null> {
    const own = await m.read.profile();
    const name = [own?.firstName, own?.lastName].filter((x) => typeof x === "string" && x.trim()).join(" ").trim();
    return name || (typeof own?.displayName === "string" && own.displayName.trim() ? own.displayName.trim() : null);
  }

  // Each invited person by each chosen channel they can take; answers the
  // channels of which some invitation did not go out.
  async function send(event: EventRecord, invited: readonly { person: PersonRecord; participationId: string | null }[],
    channels: readonly Channel[]): Promise<Channel[]> {
    const failed = new Set<Channel>();
    let m: MessagingRuntime | null = null;
    if (channels.includes("message")) m = await deps.messaging().catch(() => null);
    const name = m ? await senderName(m).catch(() => null) : null;
    let ics: string | null = null;
    for (const { person, participationId } of invited) {
      if (channels.includes("message") && person.contactFingerprint) {
        try {
          if (!m) throw new Error("messaging unavailable");
          const sent = await m.send(directConversationId(person.contactFingerprint), "event", JSON.stringify(invitationOf(event, name)));
          if (sent.status !== "sent") throw new Error("not sent");
          if (participationId) await deps.planning.participants.recordDelivery(participationId, "message");
        } catch {
          failed.add("message");
        }
      }
      const email = primaryEmail(person);
      if (channels.includes("email") && email) {
        try {
          ics ??= await writeIcs(event, { domain: deps.domain, method: "REQUEST", attendees: invited.map((i) => primaryEmail(i.person)).filter((e): e is string => !!e).map((e) => ({ email: e })) });
          const { token } = await deps.service.send({ to: email, name: person.name, title: event.title, ics });
          if (participationId) await deps.planning.participants.recordDelivery(participationId, "email", token);
        } catch {
          failed.add("email");
        }
      }
    }
    return (["message", "email"] as const).filter((c) => failed.has(c));
  }

  // Writes the message's answer once: the message keeps what it became
  // ("importedAs"), which every device of the account reads first.
  async function answer(messageId: string, make: (from: string, data: InvitationData) => Promise<string>): Promise<string> {
    const identity = await deps.identity();
    const message = await deps.own.transaction(async (tx) => (await tx.get("messages", messageId)) ?? null);
    if (!message || !live(message) || message.direction !== "received" || message.type !== "event") throw new Error("v2_messaging_message_not_found");
    if (typeof message.importedAs === "string" && message.importedAs) return message.importedAs;
    const checked = readInvitation(message.content);
    if (!checked.ok) throw new Error(checked.reason);
    const from = String(message.contactId ?? "");
    const target = await make(from, checked.data);
    const done = await deps.own.transaction(async (tx) => {
      const current = await tx.get("messages", messageId);
      if (!current) throw new Error("v2_messaging_message_not_found");
      const plan = identity.importMessage({ message: current, kind: "event", targetId: target, now: deps.now() });
      await applyPlan(tx, plan);
      return plan.targetId;
    });
    deps.changed(["messages"]);
    return done;
  }

  return {
    send,
    // The event the invitation becomes: created once, or brought up to
    // date when this sender's invitation to the same event came before.
    accept: (messageId: string) => answer(messageId, async (from, data) => {
      const input = { ...eventOfInvitation(data, "human") };
      let id = invitedEventId(from, data, messageId);
      const existing = await deps.planning.events.get(id);
      if (existing) {
        const { profileId: _p, ...patch } = input;
        await deps.planning.events.update(id, patch);
        return id;
      }
      try {
        await deps.planning.events.create({ ...input, id } as typeof input);
      } catch (e) {
        if (!(e instanceof Error) || e.message !== "v2_planning_events_identity_exists") throw e;
        // Created meanwhile (a second press, another window): that one
        // stands, unless it was deleted since, when this is a new one.
        if (!(await deps.planning.events.get(id))) {
          id = `${id}-${messageId.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 40)}`;
          if (!(await deps.planning.events.get(id))) await deps.planning.events.create({ ...input, id } as typeof input);
        }
      }
      return id;
    }),
    decline: (messageId: string) => answer(messageId, async () => DECLINED),
  };
}
export type Invitations = ReturnType<typeof invitations>;
