// A page under automation (WebDriver, a test browser: `navigator.webdriver`
// is true) gets the loaded engines on one frozen global, so a test can ask
// the very wrapper the page uses. Other pages never see it.
export const AUTOMATION_GLOBAL = "__fgEngines";

interface Scope {
  navigator?: { webdriver?: boolean };
  [AUTOMATION_GLOBAL]?: Record<string, unknown>;
}

export function exposeToAutomation(name: string, value: unknown, scope: Scope = globalThis as Scope): void {
  if (scope.navigator?.webdriver !== true) return;
  const engines = { ...(scope[AUTOMATION_GLOBAL] ?? {}), [name]: value };
  Object.defineProperty(scope, AUTOMATION_GLOBAL, { value: Object.freeze(engines), configurable: true });
}
