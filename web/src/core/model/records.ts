// Records as the workspace services hand them to views.

export type Rec = Record<string, unknown>;

// Whether a record is there to be shown: neither deleted (sync's flag) nor
// soft-deleted (the store's time).
export function live<T extends Rec>(r: T | undefined | null): r is T {
  return !!r && !r.deleted && !r.deletedAt;
}

// A File as the editor works on it: the catalog entry with its text.
export interface FileRecord extends Rec {
  id: string;
  title: string;
  titleLocked: boolean;
  derivedTitle: string;
  content: string;
  format: string;
  profileId: string;
  folderId: string | null;
  tagIds: string[];
  pinned: boolean;
  dailyDate: string | null;
  wordCount: number;
  oruAccess: boolean;
  outliner: boolean;
  createdAt: string;
  updatedAt: string;
  trashedAt: string | null;
  lastViewedAt: string | null;
}

export interface OpenedFile {
  catalog: Rec;
  file: FileRecord;
}

export interface TagRecord extends Rec {
  id: string;
  name: string;
  color: string | null;
  profileId: string;
}

export interface LinkRecord extends Rec {
  id: string;
  sourceType: string;
  sourceId: string;
  targetType: string;
  targetId: string;
  // A typed link (a sheet row's task or event) says what it is, where in its
  // source it starts and what else it keeps; older links lack all three.
  edgeType?: string;
  sourceAnchor?: string;
  metadata?: Record<string, unknown>;
}

export interface TaskRecord extends Rec {
  id: string;
  title: string;
  completed: boolean;
  description?: string;
  completedAt?: string | null;
  // 1 low (the default), 2 medium, 3 high, 4 urgent.
  priority?: number;
  dueDate?: string | null;
  recurrence?: string | null;
  tagIds?: string[];
  parentId?: string | null;
  listId?: string | null;
  sortOrder?: number;
  rank?: number | null;
  archived?: boolean;
  archivedAt?: string | null;
  profileId?: string;
  createdAt?: string;
  updatedAt?: string;
}

export interface TaskListRecord extends Rec {
  id: string;
  name: string;
  color: string | null;
  shared?: boolean;
  scopeId?: string | null;
  profileId: string;
  sortOrder?: number;
  archivedAt?: string | null;
}

export type SnapshotTrigger = "auto" | "manual" | "oru" | "sync" | "restore";

export interface SnapshotRecord extends Rec {
  id: string;
  entityType: string;
  entityId: string;
  contentId: string;
  trigger: SnapshotTrigger;
  createdAt: string;
  size: number;
  title: string;
}
