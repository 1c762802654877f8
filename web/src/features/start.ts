// The areas' part of the page's start: what the screens a start can land
// on need (the admission screens, the device-limit dialog, the pages chosen
// by path), in the registry's order, so a page's path finds the same page
// it would in the whole assembly. The rest of every area, and the registry
// itself, is the workspace's code, fetched after the first screen is drawn
// (App.tsx). Every area with one of these contributes its start.ts here
// (registry.test.ts checks that this list and the registry agree).
import type { StartArea } from "../core/feature";
import { connectStart } from "./connect/start";
import { signinStart } from "./signin/start";
import { accountStart } from "./account/start";
import { scheduleStart } from "./schedule/start";
import { meetStart } from "./meet/start";
import { automationStart } from "./automation/start";

export const START_AREAS: readonly StartArea[] = [connectStart, signinStart, accountStart, scheduleStart, meetStart, automationStart];

// What App builds the start from, as the whole assembly would give it.
export const START = {
  standalone: START_AREAS.flatMap((a) => a.standalone ?? []),
  admissionScreen: START_AREAS.find((a) => a.admissionScreen)?.admissionScreen,
  deviceLimitDialog: START_AREAS.find((a) => a.deviceLimitDialog)?.deviceLimitDialog,
};
