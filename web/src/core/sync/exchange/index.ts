// The exchange client of the sync runtime: one client per scope, the heads
// request for all of a window's collections, the version hash, and the
// workspace-wide exchange that carries bootstrap and pull steps of many
// collections in shared requests.
export * from "./types";
export { ExchangeError } from "./errors";
export { ExchangeClient, createExchangeClient, PULL_PAGE_DEFAULT } from "./client";
export { fetchHeads, HEADS_PATH } from "./heads";
export { versionHash } from "./version";
export { ACCOUNT_CATALOG_DOMAIN, GROUP_CATALOG_DOMAIN } from "./codec";
export { isSealedSize } from "./payloads";
export { createWorkspaceExchange, EXCHANGE_OPERATIONS, type BatchingExchange } from "./workspace";
