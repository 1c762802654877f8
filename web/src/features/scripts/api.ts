// What a script can reach under `fg`: the completion list and the guide.
export interface ApiMember { name: string; signature: string; info: string }

export const FG_API: readonly ApiMember[] = [
  { name: "now", signature: "string | null", info: "Local time when the run started, \"YYYY-MM-DDTHH:mm\"." },
  { name: "today", signature: "string | null", info: "The \"YYYY-MM-DD\" part of fg.now." },
  { name: "tasks", signature: "Task[]", info: "Tasks: id, title, completed, priority (1–4), due_date." },
  { name: "notes", signature: "Note[]", info: "Notes: id, title, content, tags, format, updated_at." },
  { name: "events", signature: "Event[]", info: "Events: id, title, start_time, end_time, all_day, location, description." },
  { name: "input", signature: "object | null", info: "The workflow's input row, or null for a script run on its own." },
  { name: "templates", signature: "Record<string, Template>", info: "A workflow's templates by slot name." },
  { name: "createFile", signature: "(title, content, format?) => handle", info: "Propose a note (or \"docs\", \"sheet\", \"page\")." },
  { name: "createTask", signature: "(title, priority?) => handle", info: "Propose a task; priority 1 low … 4 urgent." },
  { name: "completeTask", signature: "(id) => void", info: "Propose completing a task (its id or a handle)." },
  { name: "createEvent", signature: "(title, start, end, options?) => handle", info: "Propose an event; options allDay, location, description." },
  { name: "instantiateTemplate", signature: "(slot, title) => handle", info: "Propose a File from a workflow template." },
  { name: "addTags", signature: "(target, tags) => void", info: "Propose tagging an item or a handle." },
  { name: "link", signature: "(from, to) => void", info: "Propose linking two items or handles." },
  { name: "decide", signature: "(state, questions) => answers", info: "Ask a typed question: yesNo, pick or scale." },
  { name: "datetime.add", signature: "(value, amount, unit) => string", info: "Add minutes, hours, days or weeks, keeping the value's shape." },
  { name: "datetime.date", signature: "(value) => string", info: "The \"YYYY-MM-DD\" of a value." },
  { name: "datetime.format", signature: "(value, style) => string", info: "Styles: date, time, datetime, human-date, human-datetime." },
];
