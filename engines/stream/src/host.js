// The sandbox's own side, evaluated in the interpreter before a script:
// the frozen snapshot as `fg`, the recorder of described changes, the
// decision pause, a clock fixed to `fg.now` and a random source seeded from
// the input, so a run is a function of its input and a rerun after a
// decision asks the same questions under the same keys. The host evaluates
// this text, keeps the {begin, finish} it ends with (nothing global holds
// them, so a script cannot reach them), calls begin(inputText), evaluates
// the script, runs its pending jobs and calls finish(thrown, stopText),
// which answers the result's JSON text.
//
// The same text runs under other hosts in the tests (Node's vm and another
// build of the interpreter), so it uses nothing but the language itself.
(() => {
  "use strict";
  const G = globalThis;
  const { freeze, isFrozen, keys, getOwnPropertyNames, defineProperty, create } = Object;
  const isArray = Array.isArray;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const RealDate = Date;
  const floor = Math.floor;
  const imul = Math.imul;
  const StringOf = String;
  const TypeErr = TypeError;

  const MAX_MUTATIONS = 10000;
  const MAX_LOGS = 1000;
  const MAX_LOG_TEXT = 10000;
  const FORMATS = ["markdown", "docs", "sheet", "page"];

  const push = (list, v) => defineProperty(list, list.length, { value: v, writable: true, enumerable: true, configurable: true });

  function deepFreeze(v) {
    if (v !== null && typeof v === "object" && !isFrozen(v)) {
      freeze(v);
      const names = getOwnPropertyNames(v);
      for (let i = 0; i < names.length; i++) deepFreeze(v[names[i]]);
    }
    return v;
  }

  // 53-bit string hash (cyrb53): decision keys and the random seed.
  function hash53(s, seed) {
    let h1 = 0xdeadbeef ^ seed;
    let h2 = 0x41c6ce57 ^ seed;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      h1 = imul(h1 ^ c, 2654435761);
      h2 = imul(h2 ^ c, 1597334677);
    }
    h1 = imul(h1 ^ (h1 >>> 16), 2246822507) ^ imul(h2 ^ (h2 >>> 13), 3266489909);
    h2 = imul(h2 ^ (h2 >>> 16), 2246822507) ^ imul(h1 ^ (h1 >>> 13), 3266489909);
    return 4294967296 * (2097151 & h2) + (h1 >>> 0);
  }
  const hex53 = (n) => n.toString(16).padStart(14, "0");

  // sfc32, four 32-bit words of state.
  function seededRandom(seed) {
    let a = seed >>> 0;
    let b = floor(seed / 4294967296) >>> 0;
    let c = 0x9e3779b9;
    let d = 1;
    const next = () => {
      const t = (((a + b) | 0) + d) | 0;
      d = (d + 1) | 0;
      a = b ^ (b >>> 9);
      b = (c + (c << 3)) | 0;
      c = (c << 21) | (c >>> 11);
      c = (c + t) | 0;
      return (t >>> 0) / 4294967296;
    };
    for (let i = 0; i < 12; i++) next();
    return function random() {
      return next();
    };
  }

  // ---- dates, without the platform's zone or locale ----------------------

  const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
  const LOCAL_RE = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?$/;
  const ZONED_RE = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?([Zz]|[+-]\d{2}:\d{2})$/;
  const UNITS = { minute: 1, hour: 60, day: 1440, week: 10080 };
  const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
  const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

  // Days from 1970-01-01 of a proleptic Gregorian date, and back.
  function daysFromCivil(y, m, d) {
    y -= m <= 2 ? 1 : 0;
    const era = floor(y / 400);
    const yoe = y - era * 400;
    const doy = floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1;
    const doe = yoe * 365 + floor(yoe / 4) - floor(yoe / 100) + doy;
    return era * 146097 + doe - 719468;
  }
  function civilFromDays(z) {
    z += 719468;
    const era = floor(z / 146097);
    const doe = z - era * 146097;
    const yoe = floor((doe - floor(doe / 1460) + floor(doe / 36524) - floor(doe / 146096)) / 365);
    const doy = doe - (365 * yoe + floor(yoe / 4) - floor(yoe / 100));
    const mp = floor((5 * doy + 2) / 153);
    const d = doy - floor((153 * mp + 2) / 5) + 1;
    const m = mp + (mp < 10 ? 3 : -9);
    return [yoe + era * 400 + (m <= 2 ? 1 : 0), m, d];
  }
  const monthDays = (y, m) => (m === 2 ? (y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0) ? 29 : 28) : [31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]);
  const pad = (n, w) => StringOf(n).padStart(w, "0");

  // {kind "date" | "local" | "zoned", minutes (wall clock, from the epoch),
  // seconds text, zone text}
  function readMoment(value, who) {
    if (typeof value !== "string") throw new TypeErr(`${who}: expected a date text, got ${describe(value)}`);
    let m = DATE_RE.exec(value);
    let kind = "date";
    if (!m) {
      m = LOCAL_RE.exec(value);
      kind = "local";
    }
    if (!m) {
      m = ZONED_RE.exec(value);
      kind = "zoned";
    }
    if (!m) throw new TypeErr(`${who}: "${value}" is not YYYY-MM-DD, YYYY-MM-DDTHH:mm or an RFC 3339 time`);
    const y = +m[1], mo = +m[2], d = +m[3];
    const hh = m[4] === undefined ? 0 : +m[4];
    const mi = m[5] === undefined ? 0 : +m[5];
    const ss = m[6] === undefined ? 0 : +m[6];
    if (mo < 1 || mo > 12 || d < 1 || d > monthDays(y, mo) || hh > 23 || mi > 59 || ss > 59)
      throw new TypeErr(`${who}: "${value}" is not a real date or time`);
    if (kind === "zoned" && m[8].length > 1 && (+m[8].slice(1, 3) > 23 || +m[8].slice(4) > 59))
      throw new TypeErr(`${who}: "${value}" has an offset out of range`);
    return {
      kind,
      minutes: daysFromCivil(y, mo, d) * 1440 + hh * 60 + mi,
      seconds: m[6] === undefined ? "" : `:${m[6]}${m[7] || ""}`,
      zone: kind === "zoned" ? (m[8] === "z" ? "Z" : m[8]) : "",
      sep: kind === "zoned" ? value.charAt(10) : "T",
    };
  }
  function parts(minutes) {
    const days = floor(minutes / 1440);
    const rest = minutes - days * 1440;
    const [y, m, d] = civilFromDays(days);
    return { y, m, d, hh: floor(rest / 60), mi: rest % 60, weekday: WEEKDAYS[(((days + 3) % 7) + 7) % 7] };
  }
  const ymd = (p) => `${p.y < 0 || p.y > 9999 ? (p.y < 0 ? "-" : "+") + pad(Math.abs(p.y), 6) : pad(p.y, 4)}-${pad(p.m, 2)}-${pad(p.d, 2)}`;
  const hm = (p) => `${pad(p.hh, 2)}:${pad(p.mi, 2)}`;

  const datetime = freeze({
    add(value, amount, unit) {
      const who = "fg.datetime.add";
      const at = readMoment(value, who);
      if (typeof amount !== "number" || !Number.isInteger(amount))
        throw new TypeErr(`${who}: the amount must be a whole number, got ${describe(amount)}`);
      if (!Object.prototype.hasOwnProperty.call(UNITS, unit))
        throw new TypeErr(`${who}: unknown unit ${describe(unit)}; use "minute", "hour", "day" or "week"`);
      if (at.kind === "date" && UNITS[unit] < 1440)
        throw new TypeErr(`${who}: "${value}" is a date without a time; add days or weeks to it`);
      const p = parts(at.minutes + amount * UNITS[unit]);
      if (at.kind === "date") return ymd(p);
      return `${ymd(p)}${at.sep}${hm(p)}${at.seconds}${at.zone}`;
    },
    date(value) {
      return ymd(parts(readMoment(value, "fg.datetime.date").minutes));
    },
    format(value, style) {
      const who = "fg.datetime.format";
      const at = readMoment(value, who);
      const p = parts(at.minutes);
      const human = `${p.weekday}, ${p.d} ${MONTHS[p.m - 1]} ${p.y}`;
      switch (style === undefined ? "datetime" : style) {
        case "date":
          return ymd(p);
        case "time":
          return hm(p);
        case "datetime":
          return at.kind === "date" ? ymd(p) : `${ymd(p)} ${hm(p)}`;
        case "human-date":
          return human;
        case "human-datetime":
          return at.kind === "date" ? human : `${human}, ${hm(p)}`;
        default:
          throw new TypeErr(`${who}: unknown style ${describe(style)}; use "date", "time", "datetime", "human-date" or "human-datetime"`);
      }
    },
  });

  // ---- what a script records ---------------------------------------------

  function describe(v) {
    if (typeof v === "string") return stringify(v);
    if (v === null || v === undefined || typeof v === "number" || typeof v === "boolean") return StringOf(v);
    return isArray(v) ? "an array" : `a ${typeof v}`;
  }
  function text(v, who, what) {
    if (typeof v !== "string") throw new TypeErr(`${who}: ${what} must be text, got ${describe(v)}`);
    return v;
  }
  function title(v, who) {
    text(v, who, "the title");
    if (v.trim() === "") throw new TypeErr(`${who}: the title is empty`);
    return v;
  }

  let state = null;

  function record(m) {
    if (state.mutations.length >= MAX_MUTATIONS)
      throw new TypeErr(`This script records more than ${MAX_MUTATIONS} changes; a review that long cannot be checked.`);
    push(state.mutations, freeze(m));
  }
  function created(kind) {
    const letter = kind === "task" ? "t" : kind === "event" ? "e" : "f";
    const n = (state.counters[letter] = (state.counters[letter] || 0) + 1);
    const handle = `@${letter}${n}`;
    state.handles[handle] = kind;
    return handle;
  }
  // A target: "@handle" of something made earlier in this run, an item of
  // the snapshot, or the id of one.
  function target(v, who) {
    if (typeof v === "string" && v.charAt(0) === "@") {
      const kind = state.handles[v];
      if (!kind) throw new TypeErr(`${who}: ${v} was not created earlier in this run`);
      return freeze({ handle: v.slice(1), kind });
    }
    let id = v;
    if (v !== null && typeof v === "object" && typeof v.id === "string") id = v.id;
    if (typeof id !== "string" || id === "") throw new TypeErr(`${who}: expected an "@handle", an item or its id, got ${describe(v)}`);
    const kind = state.kinds[id];
    if (!kind) throw new TypeErr(`${who}: no task, note or event has the id ${stringify(id)}`);
    return freeze({ kind, id });
  }

  function decide(stateValue, questions) {
    const who = "fg.decide";
    if (questions === null || typeof questions !== "object" || isArray(questions) || keys(questions).length === 0)
      throw new TypeErr(`${who}: questions must be an object of questions by id`);
    const asked = create(null);
    for (const id of keys(questions)) {
      const q = questions[id];
      if (q === null || typeof q !== "object") throw new TypeErr(`${who}: question ${stringify(id)} must be an object`);
      text(q.question, who, `question ${stringify(id)}'s question`);
      if (q.type === "yesNo") asked[id] = { type: "yesNo", question: q.question };
      else if (q.type === "pick") {
        const c = q.criteria;
        if (c === null || typeof c !== "object" || isArray(c) || keys(c).length < 2)
          throw new TypeErr(`${who}: question ${stringify(id)} picks among at least two options (criteria: option id → meaning)`);
        const criteria = {};
        for (const k of keys(c)) criteria[k] = text(c[k], who, `option ${stringify(k)}`);
        asked[id] = { type: "pick", question: q.question, criteria };
      } else if (q.type === "scale") {
        const c = q.criteria;
        if (!isArray(c) || c.length < 2) throw new TypeErr(`${who}: question ${stringify(id)} places on a scale of at least two steps (criteria from lowest upward)`);
        asked[id] = { type: "scale", question: q.question, criteria: c.map((s) => text(s, who, "a scale step")) };
      } else throw new TypeErr(`${who}: question ${stringify(id)} has type ${describe(q.type)}; use "yesNo", "pick" or "scale"`);
    }
    let stateText;
    try {
      stateText = stringify(stateValue === undefined ? null : stateValue);
    } catch (e) {
      throw new TypeErr(`${who}: the state must be JSON (${e && e.message})`);
    }
    const key = `d${hex53(hash53(stringify([parse(stateText), asked]), 0))}`;
    const answers = state.decisions[key];
    if (answers !== undefined) return deepFreeze(parse(stringify(answers)));
    push(state.pending, { key, questions: asked, state: parse(stateText) });
    throw state.pause;
  }

  const fgApi = (snapshot) =>
    freeze({
      now: snapshot.now,
      today: snapshot.today,
      tasks: snapshot.tasks,
      notes: snapshot.notes,
      events: snapshot.events,
      input: snapshot.input,
      templates: snapshot.templates,
      datetime,
      createFile(t, content, format) {
        const who = "fg.createFile";
        title(t, who);
        const body = content === undefined ? "" : text(content, who, "the content");
        const f = format === undefined ? "markdown" : format;
        if (FORMATS.indexOf(f) < 0) throw new TypeErr(`${who}: unknown format ${describe(f)}; use "markdown", "docs", "sheet" or "page"`);
        const handle = created("file");
        record({ kind: "createFile", handle: handle.slice(1), title: t, content: body, format: f });
        return handle;
      },
      createTask(t, priority) {
        const who = "fg.createTask";
        title(t, who);
        if (priority !== undefined && priority !== null && !(Number.isInteger(priority) && priority >= 1 && priority <= 4))
          throw new TypeErr(`${who}: the priority is 1 (low) to 4 (urgent), got ${describe(priority)}`);
        const handle = created("task");
        record({ kind: "createTask", handle: handle.slice(1), title: t, priority: priority === undefined ? null : priority });
        return handle;
      },
      completeTask(id) {
        const who = "fg.completeTask";
        const at = target(id, who);
        if (at.kind !== "task") throw new TypeErr(`${who}: ${describe(typeof id === "string" ? id : at.id)} is not a task`);
        const t = at.id !== undefined ? state.titles[at.id] : undefined;
        record({ kind: "completeTask", target: at, title: t === undefined ? null : t });
      },
      createEvent(t, start, end, options) {
        const who = "fg.createEvent";
        title(t, who);
        const s = readMoment(start, `${who} (start)`);
        const e = readMoment(end, `${who} (end)`);
        if (s.kind === "date" || e.kind === "date") {
          if (s.kind !== e.kind) throw new TypeErr(`${who}: start and end must both be dates or both times`);
        }
        const o = options === undefined || options === null ? {} : options;
        if (typeof o !== "object") throw new TypeErr(`${who}: options must be an object`);
        if (o.allDay !== undefined && typeof o.allDay !== "boolean") throw new TypeErr(`${who}: allDay must be true or false`);
        const handle = created("event");
        record({
          kind: "createEvent",
          handle: handle.slice(1),
          title: t,
          start,
          end,
          allDay: o.allDay === undefined ? s.kind === "date" : o.allDay,
          location: o.location === undefined ? null : text(o.location, who, "the location"),
          description: o.description === undefined ? null : text(o.description, who, "the description"),
        });
        return handle;
      },
      instantiateTemplate(slot, t) {
        const who = "fg.instantiateTemplate";
        text(slot, who, "the slot");
        if (!Object.prototype.hasOwnProperty.call(snapshot.templates, slot))
          throw new TypeErr(`${who}: no template is in the slot ${stringify(slot)}`);
        title(t, who);
        const handle = created("file");
        record({ kind: "instantiateTemplate", handle: handle.slice(1), slot, title: t });
        return handle;
      },
      addTags(to, tags) {
        const who = "fg.addTags";
        const at = target(to, who);
        const list = typeof tags === "string" ? [tags] : tags;
        if (!isArray(list) || list.length === 0) throw new TypeErr(`${who}: expected a tag or a list of tags`);
        const names = [];
        for (const tag of list) {
          const name = text(tag, who, "a tag").trim().replace(/^#/, "");
          if (name === "") throw new TypeErr(`${who}: a tag is empty`);
          if (names.indexOf(name) < 0) names.push(name);
        }
        record({ kind: "addTags", target: at, tags: freeze(names) });
      },
      link(from, to) {
        const who = "fg.link";
        const a = target(from, who);
        const b = target(to, who);
        if (a.kind === b.kind && (a.id !== undefined ? a.id === b.id : a.handle === b.handle))
          throw new TypeErr(`${who}: an item cannot be linked to itself`);
        record({ kind: "link", from: a, to: b });
      },
      decide,
    });

  // ---- console -------------------------------------------------------------

  function show(v, depth) {
    if (typeof v === "string") return depth === 0 ? v : stringify(v);
    if (typeof v === "function") return "[Function]";
    if (typeof v === "symbol" || typeof v === "bigint") return v.toString() + (typeof v === "bigint" ? "n" : "");
    if (v === undefined) return "undefined";
    if (v instanceof Error) return `${v.name}: ${v.message}`;
    if (typeof v !== "object" || v === null) return StringOf(v);
    try {
      return stringify(v) ?? StringOf(v);
    } catch {
      return "[object]";
    }
  }
  function logger(level) {
    return function (...args) {
      if (state.logs.length > MAX_LOGS) return;
      if (state.logs.length === MAX_LOGS) {
        push(state.logs, { level: "warn", message: `Further log lines were left out (more than ${MAX_LOGS}).` });
        return;
      }
      let message = args.map((a) => show(a, 0)).join(" ");
      if (message.length > MAX_LOG_TEXT) message = `${message.slice(0, MAX_LOG_TEXT)}…`;
      push(state.logs, { level, message });
    };
  }

  // ---- a run ---------------------------------------------------------------

  function list(v, fields) {
    if (!isArray(v)) return [];
    return v.map((item) => {
      const o = {};
      for (const [name, fallback] of fields) o[name] = item && item[name] !== undefined ? item[name] : fallback;
      return o;
    });
  }

  function begin(inputText) {
    let input;
    try {
      input = parse(inputText);
    } catch (e) {
      throw new TypeErr(`The script's input is not JSON: ${e && e.message}`);
    }
    if (input === null || typeof input !== "object" || isArray(input)) throw new TypeErr("The script's input must be an object");
    const now = typeof input.now === "string" && LOCAL_RE.test(input.now) ? input.now.slice(0, 16) : null;
    const snapshot = {
      now,
      today: now === null ? null : now.slice(0, 10),
      tasks: list(input.tasks, [["id", null], ["title", ""], ["completed", false], ["priority", 1], ["due_date", null]]),
      notes: list(input.notes, [["id", null], ["title", ""], ["content", ""], ["tags", []], ["format", "markdown"], ["updated_at", null]]),
      events: list(input.events, [["id", null], ["title", ""], ["start_time", null], ["end_time", null], ["all_day", false],
        ["location", null], ["description", null]]),
      input: input.input === undefined ? null : input.input,
      templates: input.templates !== null && typeof input.templates === "object" && !isArray(input.templates) ? input.templates : {},
    };
    deepFreeze(snapshot);
    state = {
      mutations: [],
      logs: [],
      pending: [],
      handles: create(null),
      counters: create(null),
      kinds: create(null),
      titles: create(null),
      decisions: input.decisions !== null && typeof input.decisions === "object" ? input.decisions : create(null),
      pause: freeze({ toString: () => "Paused for a decision" }),
    };
    // The seed folds in the time, every item's id and the input row, one
    // at a time (a text of them all would be copied once per id).
    let seed = hash53(now === null ? "" : now, 7);
    for (const [kind, items] of [["task", snapshot.tasks], ["note", snapshot.notes], ["event", snapshot.events]]) {
      for (const item of items) {
        if (typeof item.id !== "string") continue;
        if (!state.kinds[item.id]) state.kinds[item.id] = kind;
        if (kind === "task") state.titles[item.id] = item.title;
        seed = hash53(item.id, seed % 4294967296);
      }
    }
    if (snapshot.input !== null) seed = hash53(stringify(snapshot.input), seed % 4294967296);

    // The clock stands at fg.now (the sandbox's zone is UTC, so its wall
    // time reads back as given), or at the epoch without one.
    const fixed = now === null ? 0 : RealDate.UTC(+now.slice(0, 4), +now.slice(5, 7) - 1, +now.slice(8, 10), +now.slice(11, 13), +now.slice(14, 16));
    function FixedDate(...args) {
      if (!new.target) return new RealDate(fixed).toString();
      return args.length === 0 ? new RealDate(fixed) : new RealDate(...args);
    }
    FixedDate.prototype = RealDate.prototype;
    FixedDate.now = () => fixed;
    FixedDate.UTC = RealDate.UTC;
    FixedDate.parse = RealDate.parse;
    defineProperty(RealDate.prototype, "constructor", { value: FixedDate, writable: true, configurable: true });
    const globals = {
      Date: FixedDate,
      fg: fgApi(snapshot),
      console: freeze({ log: logger("log"), info: logger("info"), warn: logger("warn"), error: logger("error"), debug: logger("log") }),
      module: { exports: {} },
      require: (name) => {
        throw new TypeErr(`Scripts cannot load modules (require(${describe(name)}))`);
      },
    };
    globals.exports = globals.module.exports;
    for (const name of keys(globals)) defineProperty(G, name, { value: globals[name], writable: true, configurable: true });
    defineProperty(Math, "random", { value: seededRandom(seed), writable: true, configurable: true });
  }

  // "Name: message (script:line)"; the line is the script's first frame
  // of the error's stack, where the runtime wrote one. An error without
  // text answers nothing, for the caller's own words.
  function message(e) {
    if (!(e instanceof Error || (e !== null && typeof e === "object" && typeof e.message === "string"))) return show(e, 0);
    const name = typeof e.name === "string" && e.name ? e.name : "Error";
    const head = e.message ? `${name}: ${e.message}` : name === "Error" ? "" : name;
    const at = typeof e.stack === "string" ? /\bscript:(\d+)/.exec(e.stack) : null;
    return head && at ? `${head} (script:${at[1]})` : head;
  }

  function finish(thrown, stopText) {
    const out = { logs: state.logs, mutations: state.mutations };
    if (stopText !== undefined) {
      out.mutations = [];
      out.error = stopText;
    } else if (state.pending.length > 0) {
      out.mutations = [];
      out.suspended = true;
      out.pendingDecisions = state.pending;
    } else if (thrown !== undefined) {
      if (thrown === state.pause) {
        // Paused for a decision, then the pause was caught and rethrown
        // without one left pending: cannot happen, but never report success.
        out.mutations = [];
        out.suspended = true;
        out.pendingDecisions = [];
      } else {
        out.mutations = [];
        out.error = message(thrown) || "Unknown script error";
      }
    }
    return stringify(out);
  }

  return { begin, finish };
})();
