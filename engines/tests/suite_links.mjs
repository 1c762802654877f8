// Cases of the links family, run by suite.mjs under every engine.
export const cases = [];
