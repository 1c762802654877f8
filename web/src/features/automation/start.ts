// The test mounts of shared views, chosen by path at the page's start; each
// matches only a page driven by WebDriver or a test browser
// (`navigator.webdriver`), which the product executable never allows.
import type { StartArea } from "../../core/feature";

export const AUTOMATION_PREFIX = "/__automation/";
const driven = () => typeof navigator !== "undefined" && navigator.webdriver === true;
const at = (name: string) => (path: string) => driven() && path === AUTOMATION_PREFIX + name;

export const automationStart = {
  id: "automation",
  standalone: [
    { page: "AutomationVoice", title: "Voice input", matches: at("voice"), load: () => import("./VoiceMount") },
    { page: "AutomationVideo", title: "Video", matches: at("video"), load: () => import("./VideoMount") },
    { page: "AutomationPrint", title: "Print", matches: at("print"), load: () => import("./PrintMount") },
  ],
} satisfies StartArea;
