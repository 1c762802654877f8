// Room keys, room frames and broadcast groups.
import type { Engine } from "../glue/engine.js";

export function createRoomCrypto(engine: Engine) {
  void engine;
  return {};
}
