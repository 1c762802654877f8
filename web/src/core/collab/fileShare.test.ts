// What the Share dialog says when sharing fails: a refusal already written
// for people as it is, anything else (a code, a fault of the machinery, a
// network error) as the general failure.
import { expect, it } from "vitest";
import { CollabFailure } from "./runtime";
import { FolderEmpty, SHARING_FAILED, sharingError } from "./fileShare";

it("shows people's sentences and hides codes and faults", () => {
  const cases: [unknown, string][] = [
    [new CollabFailure("v2_collab_no_recipients", "Choose someone to share with."), "Choose someone to share with."],
    [new FolderEmpty(), "This folder has no notes to share yet."],
    [new CollabFailure("v2_collab_owner_not_installed"), SHARING_FAILED],
    [new Error("Failed to fetch"), SHARING_FAILED],
    [new TypeError("Cannot read properties of undefined."), SHARING_FAILED],
    ["collab_not_member", SHARING_FAILED],
  ];
  for (const [error, text] of cases) expect(sharingError(error), String(error)).toBe(text);
});
