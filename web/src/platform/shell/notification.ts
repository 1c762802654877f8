// The notification plug-in: desktop notifications.
import { requirePlugin } from "./global";
import { invoke, pluginCommand } from "./core";

requirePlugin("notification");

export type Permission = "granted" | "denied" | "default" | "prompt";

export interface NotificationOptions {
  title: string;
  body?: string;
  sound?: string;
  group?: string;
}

export async function isPermissionGranted(): Promise<boolean> {
  return (await invoke<boolean>(pluginCommand("notification", "is_permission_granted"), {})) === true;
}

export async function requestPermission(): Promise<Permission> {
  return invoke<Permission>(pluginCommand("notification", "request_permission"), {});
}

export async function sendNotification(options: NotificationOptions): Promise<void> {
  await invoke(pluginCommand("notification", "notify"), { options });
}
