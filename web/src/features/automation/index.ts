// Test mounts of shared views that need a signed-in workspace: shown only
// to a page driven by WebDriver or a test browser (`navigator.webdriver`),
// so the product never reaches them, until the workspace hosts them.
import { defineArea } from "../../core/feature";
import { VIDEO_BYTES_KEY, VIDEO_FILE_KEY, VOICE_TEXT_KEY } from "./keys";

export const AUTOMATION_PREFIX = "/__automation/";
const driven = () => typeof navigator !== "undefined" && navigator.webdriver === true;
const at = (name: string) => (path: string) => driven() && path === AUTOMATION_PREFIX + name;


export default defineArea({
  id: "automation",
  standalone: [
    { page: "AutomationVoice", title: "Voice input", matches: at("voice"), load: () => import("./VoiceMount") },
    { page: "AutomationVideo", title: "Video", matches: at("video"), load: () => import("./VideoMount") },
    { page: "AutomationPrint", title: "Print", matches: at("print"), load: () => import("./PrintMount") },
  ],
  storage: { names: [VOICE_TEXT_KEY, VIDEO_FILE_KEY, VIDEO_BYTES_KEY] },
});
