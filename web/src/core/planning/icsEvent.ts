// An event as the iCalendar readers give it. `uid` is the event's identity
// in the file: its UID, with the original time after "#" for a moved
// occurrence, or the occurrence's number for one of a series outside the
// model.
import type { EventInput } from "../model/planning";

export type ReadEvent = Omit<EventInput, "profileId"> & { uid: string; tagNames: string[] };
