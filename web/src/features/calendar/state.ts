// The calendar's page-state slice: the view and the day it shows.
import { pageSlice } from "../../core/pageState";
import { todayIso } from "../../core/planning/today";

export const calendarState = pageSlice("calendar", (today) => ({ viewMode: "month", selectedDate: todayIso(today) }));
