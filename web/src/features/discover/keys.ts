// Discover's names in local storage.
export const DISCOVER_TAB_KEY = "fg:discover:tab";
export const PROFILE = "human";
