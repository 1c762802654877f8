// What the Script screen says, apart from the screen, so that the
// assistant's use of a Script says the same.
export const TEXT = {
  notScript: "This File is not a Script",
  unavailable: "Script is unavailable",
  trashed: "This Script is in Trash. Restore it before editing.",
  noAuthority: "Script editing and execution are unavailable until local File authority is ready",
  noProfile: "Script profile is unavailable",
  formatChanged: "Script source changed while formatting. Try again.",
  draftSaved: "Draft saved as a separate script. The original was not overwritten.",
  nothingApplied: "This script made no changes, so nothing was applied.",
  consumed: "This review has been applied. Run again to review current inputs.",
  restoreFailed: "Could not restore this Script from Trash.",
  copyFailed: "Could not save the draft as a new script.",
} as const;
export const saveFailedText = (reason: string) => `Could not save to the original script: ${reason}. Your draft is kept.`;
export const recoveredTitle = (title: string) => `${title} (recovered copy)`;
