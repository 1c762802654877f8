// Sync collection sets several areas' views read.
export const COMMON_COLLECTIONS = ["files", "links", "tags", "folders", "tasks", "events", "persons", "contacts"] as const;
export const FILE_COLLECTIONS = [...COMMON_COLLECTIONS, "profiles", "userSettings", "sharedEntities", "fileComments"] as const;
