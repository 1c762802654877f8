// The types of test-engine.mjs for tests written in TypeScript.
export function testEngine(name: string): Promise<{ module: any; engine: any }>;
