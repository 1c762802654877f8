// Fixed identifiers of system folders, tags and files the note areas rely on.

export const HOME_FOLDER = "folder-system-home";
export const TEMPLATES_FOLDER = "folder-system-templates";
export const NOTE_TEMPLATES_FOLDER = "folder-system-templates-notes";
export const BUILTIN_TEMPLATE_PREFIX = "note-builtin-";

const TEMPLATES = /^folder-system-(?:profile-[0-9a-f]+-)?templates(?:-(?:notes|sheets|docs|slides|canvas|pages|streams))?$/;
const WORKFLOWS = /^folder-system-(?:profile-[0-9a-f]+-)?workflows$/;
const THEMES = /^folder-system-(?:profile-[0-9a-f]+-)?themes(?:-light|-dark)?$/;

export const isTemplatesFolder = (id: string | null | undefined) => !!id && TEMPLATES.test(id);
export const isWorkflowsFolder = (id: string | null | undefined) => !!id && WORKFLOWS.test(id);
export const isThemesFolder = (id: string | null | undefined) => !!id && THEMES.test(id);
export const isBuiltinTemplate = (id: string) => id.startsWith(BUILTIN_TEMPLATE_PREFIX);
// The guidance the application gives the assistant; nobody edits it.
export const WAKE_GUIDANCE_FILE = "file-system-runtime-wake-guidance";
// The assistant's notes File (its notes to self), one id on every device.
export const ORU_NOTES_FILE = "file-oru-runtime-notes";
// Notes whose editor never takes typing.
export const isReadOnlyNote = (id: string) => isBuiltinTemplate(id) || id === WAKE_GUIDANCE_FILE;
export const isSystemTag = (id: string) => id.startsWith("tag-system-");
export const PERSONAL_TAG = "tag-system-personal";
