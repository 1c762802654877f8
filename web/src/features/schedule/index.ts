// The public booking page of a scheduling link.
import { defineArea } from "../../core/feature";
import { scheduleStart } from "./start";

export default defineArea({ ...scheduleStart });
