// Received invitations are outside input: what passes, and what is refused.
import { describe, expect, it } from "vitest";
import { MAX_INVITATION_BYTES, eventOfInvitation, readInvitation } from "./invitation";

const ok = { type: "calendar-invite", version: 1,
  data: { sourceEventId: "e1", eventTitle: "Lunch", startTime: "2025-05-01T12:00:00.000Z", endTime: "2025-05-01T13:00:00.000Z", allDay: false,
    timezone: "Europe/Berlin", senderName: "Ada" } };
const withData = (patch: Record<string, unknown>) => ({ ...ok, data: { ...ok.data, ...patch } });

describe("received invitations", () => {
  it("accepts a well-formed one and turns it into an event", () => {
    const r = readInvitation(JSON.stringify(ok));
    expect(r).toMatchObject({ ok: true, data: { eventTitle: "Lunch", senderName: "Ada" } });
    if (r.ok) expect(eventOfInvitation(r.data, "human")).toMatchObject({ title: "Lunch", startTime: "2025-05-01T12:00:00.000Z", timezone: "Europe/Berlin" });
    const day = readInvitation(withData({ allDay: true, startTime: "2025-05-01", endTime: "2025-05-02", timezone: undefined }));
    expect(day.ok && eventOfInvitation(day.data, "human")).toMatchObject({ startTime: "2025-05-01", endTime: "2025-05-02", timezone: null });
  });

  it.each([
    ["too large", "x".repeat(MAX_INVITATION_BYTES + 1), "The invitation is too large."],
    ["not JSON", "{", "The invitation could not be read."],
    ["another type", { ...ok, type: "note" }, "This is not a calendar invitation."],
    ["a title that is not text", withData({ eventTitle: 5 }), "The invitation lacks its title, times or all-day mark."],
    ["allDay as text", withData({ allDay: "no" }), "The invitation lacks its title, times or all-day mark."],
    ["a date that does not exist", withData({ allDay: true, startTime: "2025-02-30", endTime: "2025-03-01" }), "The invitation's times are not valid."],
    ["a time without a zone", withData({ startTime: "2025-05-01T12:00" }), "The invitation's times are not valid."],
    ["an end before the start", withData({ endTime: "2025-05-01T11:00:00.000Z" }), "The invitation ends before it starts."],
    ["a far year", withData({ startTime: "9999-01-01T00:00:00.000Z", endTime: "9999-01-01T01:00:00.000Z" }), "The invitation's dates are out of range."],
    ["a span of years", withData({ endTime: "2027-05-01T13:00:00.000Z" }), "The invitation spans more than a year."],
    ["an unknown zone", withData({ timezone: "Mars/Base" }), "The invitation's time zone is not known."],
    ["a colour that is not one", withData({ color: "red;background:url(x)" }), "The invitation's colour is not usable."],
    ["a huge title", withData({ eventTitle: "é".repeat(1001) }), "The invitation's title is too long."],
  ])("refuses %s", (_name, raw, reason) => expect(readInvitation(raw)).toEqual({ ok: false, reason }));
});
