// Local notifications in the three runtimes.
export type NotificationPermission = "granted" | "denied" | "prompt" | "unavailable";

export interface LocalNotification {
  id: string | number;
  title: string;
  body?: string;
  at?: number; // epoch ms
  group?: string;
  sound?: boolean;
  data?: unknown;
}

export interface NotificationService {
  isSupported(): boolean;
  checkPermission(): Promise<NotificationPermission>;
  requestPermission(): Promise<NotificationPermission>;
  schedule(n: LocalNotification): Promise<void>;
  cancel(id: LocalNotification["id"]): Promise<void>;
  cancelAll(): Promise<void>;
  onAction(cb: (n: LocalNotification) => void): void;
}

interface NotificationModule {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<string>;
  sendNotification(o: { title: string; body?: string; sound?: string; group?: string }): Promise<void>;
}

// Desktop: the shell's notification plug-in, loaded on first use. Scheduled
// notifications are page timers nobody keeps a handle to; cancelling does
// nothing.
export function desktopNotifications(load: () => Promise<NotificationModule> = () => import("../shell/notification")): NotificationService {
  let loaded: Promise<NotificationModule | null> | undefined;
  const plugin = () => (loaded ??= load().catch(() => null));
  const send = async (n: LocalNotification) => {
    const m = await plugin();
    if (!m) return;
    await m.sendNotification({ title: n.title, body: n.body, sound: n.sound === false ? undefined : "default", group: n.group });
  };
  return {
    isSupported: () => true,
    async checkPermission() {
      const m = await plugin();
      if (!m) return "unavailable";
      try { return (await m.isPermissionGranted()) ? "granted" : "prompt"; } catch { return "unavailable"; }
    },
    async requestPermission() {
      const m = await plugin();
      if (!m) return "unavailable";
      try {
        const p = await m.requestPermission();
        return p === "granted" ? "granted" : p === "denied" ? "denied" : "prompt";
      } catch { return "unavailable"; }
    },
    async schedule(n) {
      const m = await plugin();
      if (!m) return;
      const delay = (n.at ?? 0) - Date.now();
      if (n.at !== undefined && delay > 0) setTimeout(() => { void send(n).catch(() => undefined); }, delay);
      else await send(n);
    },
    async cancel() {},
    async cancelAll() {},
    onAction() {},
  };
}

// Browser: the page's notification interface.
export function pageNotifications(): NotificationService {
  const timers = new Map<string | number, ReturnType<typeof setTimeout>>();
  const actions: ((n: LocalNotification) => void)[] = [];
  const has = () => typeof Notification !== "undefined";
  const map = (p: string): NotificationPermission => (p === "granted" ? "granted" : p === "denied" ? "denied" : "prompt");
  const show = (n: LocalNotification) => {
    const shown = new Notification(n.title, { body: n.body, tag: n.group ?? String(n.id), data: n.data, silent: n.sound === false });
    shown.onclick = () => { window.focus(); actions.forEach((cb) => cb(n)); };
  };
  return {
    isSupported: has,
    async checkPermission() { return has() ? map(Notification.permission) : "unavailable"; },
    async requestPermission() { return has() ? map(await Notification.requestPermission()) : "unavailable"; },
    async schedule(n) {
      if (!has() || Notification.permission !== "granted") return;
      const delay = (n.at ?? 0) - Date.now();
      if (n.at !== undefined && delay > 0) {
        clearTimeout(timers.get(n.id));
        timers.set(n.id, setTimeout(() => { timers.delete(n.id); show(n); }, delay));
      } else show(n);
    },
    async cancel(id) { clearTimeout(timers.get(id)); timers.delete(id); },
    async cancelAll() { timers.forEach((t) => clearTimeout(t)); timers.clear(); },
    onAction(cb) { actions.push(cb); },
  };
}
