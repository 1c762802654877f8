// A person's details as the form reads them, and the addresses their
// links become.
import { describe, expect, it } from "vitest";
import { detailsOf, linkHref, readDetails } from "./details";
import { peopleView } from "./People";
import { connectionLabel } from "./names";
import { KEPT_LABEL, isKept, keptRow, personDetails, personPatch } from "./keptPeople";
import type { PersonRecord } from "../../core/model/planning";

describe("contact details", () => {
  it("makes web addresses of links, https:// added where there is no scheme, and nothing else", () => {
    const cases: [string, string | null][] = [
      ["example.com/ada", "https://example.com/ada"],
      ["http://ada.example.org", "http://ada.example.org/"],
      ["https://x.test/a?b=1#c", "https://x.test/a?b=1#c"],
      ["javascript:alert(1)", null],
      ["file:///etc/passwd", null],
      ["mailto:ada@example.com", null],
      ["localhost", null],
      ["two words.com", null],
    ];
    for (const [text, want] of cases) expect(linkHref(text), text).toBe(want);
  });

  it("reads the form, refusing with the first problem's sentence", () => {
    const form = { email: " ada@example.com ", phone: "+44 (0)20 7946-0018", work: "Analytical Engines", birthday: "1815-12-10",
      links: "example.com/ada\n\n https://ada.example.org ", notes: "Met at the Royal Society", relationship: "Colleagues" };
    expect(readDetails(form)).toEqual({ details: { ...form, email: "ada@example.com", links: ["example.com/ada", "https://ada.example.org"] } });
    const cases: [Record<string, string>, string][] = [
      [{ email: "ada@" }, "That e-mail address doesn't look right."],
      [{ phone: "call me" }, "A phone number holds digits, spaces and + ( ) - . only."],
      [{ birthday: "10/12/1815" }, "Write the birthday as YYYY-MM-DD."],
      [{ links: "javascript:alert(1)" }, "\"javascript:alert(1)\" is not a web address."],
      [{ notes: "x".repeat(2001) }, "Notes are at most 2,000 characters."],
    ];
    for (const [input, error] of cases) expect(readDetails(input), JSON.stringify(input).slice(0, 40)).toEqual({ error });
    expect(readDetails({ birthday: "--12-10", relationship: "Enemies" })).toMatchObject({ details: { birthday: "--12-10", relationship: "Unclassified" } });
  });

  it("filters People by relationship", () => {
    const c = (fp: string, name: string, relationship?: string) => ({ fingerprint: fp, displayName: name, status: "connected", details: relationship ? { relationship } : undefined });
    const all = [c("a", "Ada", "Family"), c("b", "Bob", "Colleagues"), c("c", "Cy")];
    const names = (rel: Parameters<typeof peopleView>[5]) => peopleView(all, new Map(), "", "Everyone", "Name", rel).map((x) => x.displayName);
    expect(names("Any relationship")).toEqual(["Ada", "Bob", "Cy"]);
    expect(names("Colleagues")).toEqual(["Bob"]);
    expect(names("Other")).toEqual([]);
    expect(detailsOf({ details: "broken" }).relationship).toBe("Unclassified");
  });

  it("lists people kept without connecting among the not connected, with what is kept about them", () => {
    const person = (id: string, over: Partial<PersonRecord> = {}): PersonRecord => ({ id, name: id, emails: [], phones: [], birthday: null,
      contactFingerprint: null, blocked: false, removed: false, createdAt: `2027-01-0${id.length}T00:00:00Z`, updatedAt: "", ...over });
    const read = readDetails({ email: "grace@example.com", phone: "+1 202 555 0100", birthday: "--12-09", notes: "Navy", work: "ignored" });
    if ("error" in read) throw new Error(read.error);
    const grace = person("Grace", personPatch(" Grace ", read.details));
    expect(grace.name).toBe("Grace");
    expect(personDetails(grace)).toEqual({ ...read.details, work: "", links: [], relationship: "Unclassified" });
    const people = [grace, person("Linked", { contactFingerprint: "ab".repeat(16) }), person("Gone", { removed: true })].filter(isKept).map(keptRow);
    const ada = { id: "c1", fingerprint: "cd".repeat(16), displayName: "Ada", status: "connected", createdAt: "2027-02-01T00:00:00Z" };
    const names = (filter: Parameters<typeof peopleView>[3], sort: Parameters<typeof peopleView>[4] = "Name", q = "") =>
      peopleView([ada, ...people], new Map(), q, filter, sort).map((x) => x.displayName);
    expect(names("Everyone")).toEqual(["Ada", "Grace"]);
    expect(names("Not connected")).toEqual(["Grace"]);
    expect(names("Connected")).toEqual(["Ada"]);
    expect(names("Blocked")).toEqual([]);
    expect(names("Everyone", "Recently added")).toEqual(["Ada", "Grace"]);
    expect(names("Everyone", "Name", "undefined")).toEqual([]);
    expect(connectionLabel(people[0])).toBe(KEPT_LABEL);
  });
});
