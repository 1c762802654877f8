// The Tasks screen's storage names.
export const FOLDED_LANES_KEY = "fg:tasks-folded-lanes";
