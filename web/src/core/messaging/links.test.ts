// Connect link addresses, scanned payloads and the sentences of a failed
// connection, as tables.
import { describe, expect, it } from "vitest";
import { connectAddress, connectErrorText, readScan } from "./links";
import { MessagingServiceError } from "./service";

const FP = "0168a3f29c4e7d15b0a6e2c93f71d4b8";
const FRAG = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_x";

describe("connect links", () => {
  it("puts the id in the query and the secret in the fragment", () => {
    expect(connectAddress("https://app.test/", "a+b/c", FRAG)).toBe(`https://app.test/connect/open?link=a%2Bb%2Fc#${FRAG}`);
  });

  it("reads every form a scan may hold", () => {
    const cases: [string, string | null, unknown][] = [
      [connectAddress("https://app.test", "L1", FRAG), null, { kind: "link", linkId: "L1", fragment: FRAG, label: null }],
      [`https://other.test/connect/open?link=L1&label=Ada#${FRAG}`, null, { kind: "link", linkId: "L1", fragment: FRAG, label: "Ada" }],
      ["https://app.test/connect/open?link=L1", null, { kind: "error", text: "This link could not be verified" }],
      [`https://app.test/connect/open?link=L1#short`, null, { kind: "error", text: "This link could not be verified" }],
      [`https://app.test/connect/open?fp=${FP.toUpperCase()}&label=Ada`, null, { kind: "fingerprint", fingerprint: FP, label: "Ada" }],
      [`fg:${FP}`, null, { kind: "fingerprint", fingerprint: FP, label: null }],
      [`fg:${FP}:Ada: the one from work`, null, { kind: "fingerprint", fingerprint: FP, label: "Ada: the one from work" }],
      [`fg:${FP.toUpperCase()}`, FP, { kind: "error", text: "That's your own QR code!" }],
      [`fg:${FP}`, FP.toUpperCase(), { kind: "error", text: "That's your own QR code!" }],
      // The short link form carries no secret: it cannot be opened.
      ["fg-link:L1:Ada", null, { kind: "error", text: "This link could not be verified" }],
      ["fg:1234", null, { kind: "error", text: "Not a valid ferngrove QR code" }],
      ["https://app.test/notes", null, { kind: "error", text: "Not a valid ferngrove QR code" }],
      ["javascript:alert(1)", null, { kind: "error", text: "Not a valid ferngrove QR code" }],
      ["", null, { kind: "error", text: "Not a valid ferngrove QR code" }],
    ];
    for (const [text, own, want] of cases) expect(readScan(text, own), text).toEqual(want);
  });

  it("names a failure by the service's code first, by its sentence otherwise", () => {
    const refusal = (code: string, text = "whatever the service says") => new MessagingServiceError(code, text, 410);
    const cases: [unknown, string][] = [
      [refusal("connect_link_expired"), "This link has expired"],
      [refusal("connect_link_used_up"), "This link has been used too many times"],
      [refusal("connect_own_link"), "That's your own connect link!"],
      [refusal("connect_link_revoked"), "This link could not be verified"],
      [refusal("connect_link_not_found"), "This link could not be verified"],
      [new Error("Connect card refused: connect link expired"), "This link has expired"],
      [refusal("some_other_code", "The link reached its usage limit"), "This link has been used too many times"],
      [new Error("Connect card refused: connect card could not be verified"), "This link could not be verified"],
      [refusal("service_unreachable", ""), "Something went wrong. Try again."],
    ];
    for (const [e, want] of cases) expect(connectErrorText(e)).toBe(want);
  });
});
