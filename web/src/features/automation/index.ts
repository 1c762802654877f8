// Test mounts of shared views that need a signed-in workspace: shown only
// to a page driven by WebDriver or a test browser (`navigator.webdriver`),
// so the product never reaches them, until the workspace hosts them.
import { defineArea } from "../../core/feature";
import { VIDEO_BYTES_KEY, VIDEO_FILE_KEY, VOICE_TEXT_KEY } from "./keys";
import { automationStart } from "./start";

export default defineArea({
  ...automationStart,
  storage: { names: [VOICE_TEXT_KEY, VIDEO_FILE_KEY, VIDEO_BYTES_KEY] },
});
