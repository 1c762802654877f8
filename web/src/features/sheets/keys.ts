// The Sheet screen's local-storage names (kept at sign-out: a preference of
// the device, not of the account).
export const HELP_COLLAPSED_KEY = "fg.sheet.formulaHelp.collapsed";
