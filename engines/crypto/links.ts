// Connect links, capability schemas, attestations, activity status, index
// records and snapshot identity.
import type { Engine } from "../glue/engine.js";

export function createLinkCrypto(engine: Engine) {
  void engine;
  return {};
}
