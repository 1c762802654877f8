// Cases of the rooms family, run by suite.mjs under every engine.
export const cases = [];
