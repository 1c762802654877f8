import type { StoreModule } from "@ferngrove/store-wasm";
export function loadTestStore(): Promise<StoreModule>;
