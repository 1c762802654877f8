// Quick capture's reading of a line: a day ("today", "tomorrow", a weekday)
// and a time ("at 3pm", "9:30 am", "15:00", "noon") are taken out of it for
// an event or a task's due day; what is left is the title.
import { localDayKey } from "../../core/workspace/planning";

export interface Captured {
  title: string;
  // The local day named, or null.
  day: string | null;
  // "HH:MM" named, or null.
  time: string | null;
}

const WEEKDAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];

const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

export function parseCapture(line: string, now: Date): Captured {
  let text = ` ${line.trim()} `;
  let day: string | null = null;
  let time: string | null = null;

  const dayWord = /\s(?:on\s+)?(today|tonight|tomorrow|sunday|monday|tuesday|wednesday|thursday|friday|saturday)(?=[\s,.!?])/i.exec(text);
  if (dayWord) {
    const w = dayWord[1].toLowerCase();
    if (w === "today" || w === "tonight") day = localDayKey(now);
    else if (w === "tomorrow") day = localDayKey(addDays(now, 1));
    else {
      const target = WEEKDAYS.indexOf(w);
      // A weekday named is its next one, a week on when it is today.
      const ahead = (target - now.getDay() + 7) % 7 || 7;
      day = localDayKey(addDays(now, ahead));
    }
    text = text.slice(0, dayWord.index) + " " + text.slice(dayWord.index + dayWord[0].length);
  }

  const timeWord = /\s(?:at\s+)?(?:(noon|midnight)|(\d{1,2})(?::(\d{2}))?\s*(am|pm|a\.m\.|p\.m\.)|(\d{1,2}):(\d{2}))(?=[\s,.!?])/i.exec(text);
  if (timeWord) {
    let h: number | null = null, m = 0;
    if (timeWord[1]) h = timeWord[1].toLowerCase() === "noon" ? 12 : 0;
    else if (timeWord[2]) {
      const hour = Number(timeWord[2]);
      if (hour >= 1 && hour <= 12) {
        const pm = timeWord[4].toLowerCase().startsWith("p");
        h = (hour % 12) + (pm ? 12 : 0);
        m = Number(timeWord[3] ?? 0);
      }
    } else {
      h = Number(timeWord[5]);
      m = Number(timeWord[6]);
    }
    if (h !== null && h <= 23 && m <= 59) {
      time = `${String(h).padStart(2, "0")}:${String(m).padStart(2, "0")}`;
      text = text.slice(0, timeWord.index) + " " + text.slice(timeWord.index + timeWord[0].length);
    }
  }

  const title = text.replace(/\s+/g, " ").replace(/\s+([,.!?])/g, "$1").replace(/^[\s,]+|[\s,]+$/g, "").replace(/\s+(?:at|on)$/i, "");
  return { title: title || line.trim(), day, time };
}

// When an event captured from a line takes place: the day and time named;
// a time alone is today's, or tomorrow's once it has passed; a day alone is
// all day; neither is the next full hour. An hour long.
export function captureEventTimes(c: Captured, now: Date): { startTime: string; endTime: string; allDay: boolean } {
  if (c.day && !c.time) return { startTime: c.day, endTime: c.day, allDay: true };
  let start: Date;
  if (c.time) {
    const [h, m] = c.time.split(":").map(Number);
    const [y, mo, d] = (c.day ?? localDayKey(now)).split("-").map(Number);
    start = new Date(y, mo - 1, d, h, m);
    if (!c.day && start <= now) start = new Date(y, mo - 1, d + 1, h, m);
  } else {
    start = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours() + 1);
  }
  return { startTime: start.toISOString(), endTime: new Date(start.getTime() + 3_600_000).toISOString(), allDay: false };
}
