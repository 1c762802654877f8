// Starting a room: a fresh secret made here (it never leaves the device but
// in the room's link), the room made at the service.
import { crypto } from "../engines/crypto";
import { roomLink, roomPath } from "./links";
import { roomService } from "./service";

export interface StartedRoom {
  roomId: string;
  secret: Uint8Array;
  // In-app path to open it, its title included.
  path: string;
  link(origin: string): string;
}

export async function startRoom(o: { lobby: boolean; title?: string }): Promise<StartedRoom> {
  const secret = crypto.generateRoomSecret();
  const { roomId } = await roomService.create(o.lobby);
  const [path, hash] = roomPath(roomId, secret).split("#");
  const q = o.title ? "?" + new URLSearchParams({ title: o.title }) : "";
  return { roomId, secret, path: `${path}${q}#${hash}`, link: (origin) => roomLink(origin, roomId, secret) };
}

// The room's path that joins at once, with or without the camera: for the
// one who just started the call.
export function joiningPath(path: string, camera: boolean): string {
  const [head, hash] = path.split("#");
  return `${head}${head.includes("?") ? "&" : "?"}camera=${camera ? 1 : 0}#${hash}`;
}
