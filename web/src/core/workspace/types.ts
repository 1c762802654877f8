// Records as the workspace services hand them to views.

export type Rec = Record<string, unknown>;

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
}

export interface TaskRecord extends Rec {
  id: string;
  title: string;
  completed: boolean;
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
