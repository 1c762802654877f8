import { describe, expect, it } from "vitest";
import { accountScopedKey, fileViewStateKey, recordStoreName } from "./keys";

describe("storage names", () => {
  it("scopes keys by account, percent-encoding the id", () => {
    expect(fileViewStateKey("a/b")).toBe("fg:file-view:account:a%2Fb");
    expect(accountScopedKey("p:", null)).toBe("p:anonymous");
  });

  it.each([
    ["a" + "b".repeat(47), "g1", "fgv2.48." + "a" + "b".repeat(47) + ".2.g1"],
    ["a" + "b".repeat(48), "g1", "v2_backend_account_not_filename_safe"],
    ["acc", "g..1", "v2_backend_generation_not_filename_safe"],
    ["-acc", "g", "v2_backend_account_not_filename_safe"],
    ["acc", "", "v2_backend_generation_not_filename_safe"],
  ])("record store of %s / %s", (account, generation, expected) => {
    let got: string;
    try { got = recordStoreName(account, generation); } catch (e) { got = (e as Error).message; }
    expect(got).toBe(expected);
  });
});
