import { describe, expect, it } from "vitest";
import type { EventRecord, Occurrence } from "../../core/model/planning";
import { readInvitation, invitationOf } from "../../core/planning/invitation";
import { MAX_CHOICES, UNTITLED, eventAt, eventChoices } from "./eventShare";

const NOW = Date.parse("2027-03-10T12:00:00Z");

function event(id: string, over: Partial<EventRecord> = {}): EventRecord {
  return {
    id, title: id, startTime: "2027-03-01T09:00:00.000Z", endTime: "2027-03-01T10:30:00.000Z", allDay: false, color: null, archived: false,
    location: null, description: null, tagIds: [], recurrence: null, excludeDates: [], timezone: null, reminder: null, meetingUrl: null,
    meetingRoomId: null, sourceId: null, remoteEventId: null, createdAt: "", updatedAt: "", profileId: "human", ...over,
  } as EventRecord;
}

function occ(e: EventRecord, n: number, start: string, end: string, days?: [string, string]): Occurrence {
  return { id: n ? `${e.id}_occ_${n}` : e.id, seriesId: e.id, n, start, end, startDay: days?.[0] ?? start.slice(0, 10),
    endDay: days?.[1] ?? end.slice(0, 10), allDay: e.allDay, event: e };
}

describe("the events offered for sharing", () => {
  const weekly = event("standup", { title: "Stand-up", recurrence: "FREQ=WEEKLY" });
  const lunch = event("lunch", { title: "  ", startTime: "2027-03-12T12:00:00.000Z", endTime: "2027-03-12T13:00:00.000Z" });
  const past = event("past", { title: "Dentist", startTime: "2027-03-09T08:00:00.000Z", endTime: "2027-03-09T09:00:00.000Z" });
  const running = event("running", { title: "Workshop", startTime: "2027-03-10T11:00:00.000Z", endTime: "2027-03-10T15:00:00.000Z" });
  const list = [
    occ(weekly, 3, "2027-03-22T09:00:00.000Z", "2027-03-22T10:30:00.000Z"),
    occ(weekly, 2, "2027-03-15T09:00:00.000Z", "2027-03-15T10:30:00.000Z"),
    occ(lunch, 0, lunch.startTime, lunch.endTime),
    occ(past, 0, past.startTime, past.endTime),
    occ(running, 0, running.startTime, running.endTime),
  ];

  it.each([
    ["", ["Workshop", UNTITLED, "Stand-up"]],
    ["stand", ["Stand-up"]],
    ["  WORK ", ["Workshop"]],
    ["dentist", []],
    ["nothing", []],
  ])("query %j lists %j, each series once at its next occurrence", (query, titles) => {
    const got = eventChoices(list, query, NOW);
    expect(got.map((c) => c.title)).toEqual(titles);
    const standup = got.find((c) => c.title === "Stand-up");
    if (standup) expect([standup.occurrence.n, standup.repeats]).toEqual([2, true]);
  });

  it("lists at most a page of events", () => {
    const many = Array.from({ length: MAX_CHOICES + 5 }, (_, i) => {
      const e = event(`e${i}`, { startTime: new Date(NOW + (i + 1) * 3_600_000).toISOString(), endTime: new Date(NOW + (i + 2) * 3_600_000).toISOString() });
      return occ(e, 0, e.startTime, e.endTime);
    });
    expect(eventChoices(many, "", NOW).map((c) => c.title)).toEqual(many.slice(0, MAX_CHOICES).map((o) => o.event.id));
  });
});

describe("the shared event at its occurrence", () => {
  it.each([
    ["a single event as it is", event("one"), 0, "2027-03-01T09:00:00.000Z", "2027-03-01T10:30:00.000Z", undefined,
      "2027-03-01T09:00:00.000Z", "2027-03-01T10:30:00.000Z"],
    ["a later timed occurrence, its length kept", event("w", { recurrence: "FREQ=WEEKLY" }), 2, "2027-03-15T09:00:00.000Z", "2027-03-15T10:30:00.000Z",
      undefined, "2027-03-15T09:00:00.000Z", "2027-03-15T10:30:00.000Z"],
    ["a later all-day occurrence as dates", event("d", { allDay: true, recurrence: "FREQ=MONTHLY", startTime: "2027-01-31", endTime: "2027-02-01" }), 2,
      "2027-03-30T23:00:00.000Z", "2027-04-01T21:59:59.000Z", ["2027-03-31", "2027-04-01"], "2027-03-31", "2027-04-01"],
  ] as const)("%s", (_, e, n, start, end, days, wantStart, wantEnd) => {
    const shared = eventAt(occ(e, n, start, end, days as [string, string] | undefined));
    expect([shared.startTime, shared.endTime]).toEqual([wantStart, wantEnd]);
    // What goes into the chat passes the recipient's checks.
    const read = readInvitation(JSON.stringify(invitationOf(shared, "Ada Lovelace")));
    expect(read.ok && [read.data.startTime, read.data.sourceEventId, read.data.senderName]).toEqual([wantStart, e.id, "Ada Lovelace"]);
  });
});
