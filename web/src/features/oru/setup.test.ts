// The spending limit as Settings reads and keeps it.
import { describe, expect, test } from "vitest";
import { DEFAULT_BUDGET_USD, parseBudget, readBudget, writeSetup, type StoredSetup } from "./setup";

describe("the spending limit", () => {
  test.each([
    ["0.50", 0.5], ["$2", 2], [" 1.25 ", 1.25], ["", null], ["  ", null],
    ["0", undefined], ["-1", undefined], ["1.234", undefined], ["one", undefined], ["1e3", undefined],
  ])("%j reads as %j", (text, want) => expect(parseBudget(text)).toBe(want));

  test.each<[StoredSetup | null, number | null]>([
    [{ kind: "openai", model: "gpt-4o" }, DEFAULT_BUDGET_USD],
    [{ kind: "openai", model: "gpt-4o", budgetUsd: 0.25 }, 0.25],
    [{ kind: "anthropic", model: "claude-sonnet-4", budgetUsd: null }, null],
    [{ kind: "ollama", model: "fern-small", budgetUsd: 0.25 }, null],
    [null, null],
  ])("a request with %j stops at %j", (setup, want) => {
    const storage = new Map<string, string>();
    const s = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v), removeItem: (k: string) => void storage.delete(k) };
    writeSetup(setup, s);
    expect(readBudget(s)).toBe(want);
  });
});
