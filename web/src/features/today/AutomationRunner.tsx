// Mounted in the frame: runs the routine automations of the open workspace
// while the application runs. Shows nothing.
import { createEffect, onCleanup } from "solid-js";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { startRunner } from "./runner";

export default function AutomationRunner() {
  const runtime = useOptionalWorkspace();
  createEffect(() => {
    const workflows = runtime?.services.workflows;
    if (!workflows) return;
    onCleanup(startRunner(workflows));
  });
  return null;
}
