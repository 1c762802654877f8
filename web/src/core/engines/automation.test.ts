import { describe, expect, it } from "vitest";
import { AUTOMATION_GLOBAL, exposeToAutomation } from "./automation";

describe("engines exposed to automation", () => {
  it.each([
    ["a WebDriver-controlled page", { webdriver: true }, true],
    ["an ordinary page", { webdriver: false }, false],
    ["a page without the flag", {}, false],
    ["no navigator at all", undefined, false],
  ])("%s", (_name, navigator, exposed) => {
    const scope: Record<string, unknown> = { navigator };
    exposeToAutomation("crypto", { id: 1 }, scope);
    expect(AUTOMATION_GLOBAL in scope).toBe(exposed);
  });

  it("keeps earlier engines and cannot be written by the page", () => {
    const scope: Record<string, any> = { navigator: { webdriver: true } };
    exposeToAutomation("crypto", "c", scope);
    exposeToAutomation("render", "r", scope);
    const engines = scope[AUTOMATION_GLOBAL];
    expect(engines).toEqual({ crypto: "c", render: "r" });
    expect(Object.isFrozen(engines)).toBe(true);
    expect(() => { engines.crypto = "x"; }).toThrow(TypeError);
  });
});
