// A guest's entry to a call room (the room's secret follows "#" in the link).
import { defineArea } from "../../core/feature";
import { meetStart } from "./start";

export default defineArea({ ...meetStart });
