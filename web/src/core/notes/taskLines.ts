// Task lines: a Markdown task item linked to a task record by its marker,
// "- [ ] text <!-- task:ID -->" (an x of either case when done).

const TASK_LINE = /^([ \t]*)([-*+]) \[([ xX])\] (.*?)[ \t]*<!-- task:([A-Za-z0-9_-]+) -->[ \t]*$/;

export interface TaskLine {
  indent: string;
  done: boolean;
  text: string;
  taskId: string;
}

export function parseTaskLine(line: string): TaskLine | null {
  const m = TASK_LINE.exec(line);
  return m ? { indent: m[1], done: m[3] !== " ", text: m[4], taskId: m[5] } : null;
}

export function taskLine(text: string, taskId: string, done = false, indent = ""): string {
  if (!/^[A-Za-z0-9_-]+$/.test(taskId)) throw new Error(`not a task id: ${taskId}`);
  return `${indent}- [${done ? "x" : " "}] ${text.replace(/\n/g, " ")} <!-- task:${taskId} -->`;
}

// Every linked task line, with the offset of its line.
export function findTaskLines(text: string): (TaskLine & { from: number })[] {
  const out: (TaskLine & { from: number })[] = [];
  let from = 0;
  for (const line of text.split("\n")) {
    const t = parseTaskLine(line);
    if (t) out.push({ ...t, from });
    from += line.length + 1;
  }
  return out;
}

// The text with the box of the task's line set; unchanged when the task has
// no line.
export function setTaskDone(text: string, taskId: string, done: boolean): string {
  return text
    .split("\n")
    .map((line) => {
      const t = parseTaskLine(line);
      if (!t || t.taskId !== taskId) return line;
      return line.replace(/\[[ xX]\]/, done ? "[x]" : "[ ]");
    })
    .join("\n");
}

// The text with the box of the first line carrying the task's marker set;
// unchanged when no line carries it.
export function setFirstTaskDone(text: string, taskId: string, done: boolean): string {
  const lines = text.split("\n");
  const at = lines.findIndex((line) => parseTaskLine(line)?.taskId === taskId);
  if (at < 0) return text;
  lines[at] = lines[at].replace(/\[[ xX]\]/, done ? "[x]" : "[ ]");
  return lines.join("\n");
}

// The text without the task's marker (and the white space before it)
// wherever it appears; the line's own text stays.
export function stripTaskMarker(text: string, taskId: string): string {
  if (!/^[A-Za-z0-9_-]+$/.test(taskId)) return text;
  return text.replace(new RegExp(`\\s*<!-- task:${taskId} -->`, "g"), "");
}

// A line a task can be made of: its text without the list mark and box, its
// indentation, and whether the box was ticked; null for a line that already
// carries a task's marker or has no text.
export function promotableLine(line: string): { text: string; indent: string; done: boolean } | null {
  if (parseTaskLine(line)) return null;
  const m = /^([ \t]*)(?:[-*+] (?:\[([ xX])\] )?)?(.*)$/.exec(line)!;
  const text = m[3].trim();
  return text ? { text, indent: m[1], done: m[2] !== undefined && m[2] !== " " } : null;
}

// An unlinked Markdown task item ("- [ ] text"): the lines the editor offers
// to make a task of.
export const isUnlinkedTaskItem = (line: string) => /^[ \t]*[-*+] \[[ xX]\] \S/.test(line) && !parseTaskLine(line);
