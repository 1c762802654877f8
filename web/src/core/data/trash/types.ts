// What the trash holds and what its service does with it.
import type { Rec } from "../../model/records";

export type TrashKind = "file" | "task" | "event";

export interface TrashItem {
  kind: TrashKind;
  id: string;
  record: Rec;
  // When it went to the trash.
  deletedAt: string;
  // A shared file whose owner withdrew it: restoring makes a copy.
  retracted: boolean;
  // A file shared with others: removing it needs the service.
  shared: boolean;
}

export interface EmptyOutcome {
  deleted: number;
  // Shared files that stayed, since stopping a share needs the network.
  stayed: number;
}

export interface TrashService {
  list(): Promise<TrashItem[]>;
  restore(kind: TrashKind, id: string): Promise<void>;
  deletePermanently(kind: TrashKind, id: string): Promise<void>;
  empty(options: { online: boolean }): Promise<EmptyOutcome>;
}
