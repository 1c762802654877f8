// The assistant of an open workspace: one conversation service per
// workspace runtime, made on first use, so a request keeps running while
// the user is on another screen and the screen finds it again on return.
import { initOruWasm } from "../../core/engines/oru";
import { oruHostServices, oruWebHost } from "../../core/workspace/oruHost";
import { localDayKey } from "../../core/workspace/planning";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import { platform } from "../../platform/platform";
import { platformInfo } from "../../platform/info";
import type { ConversationView } from "../../core/data/oru/records";
import type { UsageSummary } from "@ferngrove/oru-wasm/module";
import { conversationService, type ConversationService } from "./conversation";
import { oruFeatureHosts } from "./hosts";
import { featureAreas } from "../../core/areas";
import { oruSearchHost } from "../../core/oru/search";
import { projectTools } from "../../core/projects/tools";
import { projectsClient } from "../../core/projects/client";
import { serviceOrigin } from "../../core/api/settings";
import { readBudget, resolveSetup } from "./setup";
import { backgroundTitler } from "./titles";
import { openRelay, type Relay } from "./relay";
import type { ApprovalPrompt } from "./remote";
import { remoteChoices } from "./remoteTexts";
import { fileAttachments } from "./attachments";
import { givenNotesSection, readRuntimeText, wakeContext } from "./notesAtWake";
import { SYSTEM_PROMPT_ID } from "../../core/data/oru/runtimeFiles";

export interface OpenedOru {
  service: ConversationService;
  // Turns on the account's other devices (signed-in workspaces only).
  relay: Relay | null;
  // What a conversation's answers used and cost.
  usage(view: ConversationView): UsageSummary;
  // The Files a message can take along.
  attachments: ReturnType<typeof fileAttachments>;
}

const opened = new WeakMap<WorkspaceRuntime, Promise<OpenedOru>>();

export function openOru(runtime: WorkspaceRuntime): Promise<OpenedOru> {
  let o = opened.get(runtime);
  if (!o) {
    o = (async () => {
      if (!runtime.services.oru) throw new Error("Oru is not part of this workspace.");
      const engine = await initOruWasm();
      const conversations = await runtime.services.oru.conversations();
      // The files Oru reads, on first use in a workspace (and back if deleted).
      const oru = runtime.services.oru;
      await oru.runtimeFiles.seed(engine.oruPersonaDefault()).catch(() => 0);
      void oru.ensureSkillTags().catch(() => undefined);
      let service: ConversationService | null = null;
      const attachments = fileAttachments(runtime.services.files);
      const relay = runtime.messaging && runtime.services.devices ? openRelay(runtime, engine, () => service!) : null;
      if (relay) runtime.onClose?.(() => relay.close());
      service = conversationService({
        remote: relay?.requester,
        remoteChoices: async () => (relay ? remoteChoices(await (await relay.directory()).peers()) : []),
        conversations, actions: engine,
        // Web pages only through the desktop's plug-in, which sends each
        // redirect back for the engine to check; a page's fetch cannot.
        host: {
          ...oruHostServices(runtime.services, platformInfo.runtime === "desktop" ? { web: oruWebHost((url, init) => platform.fetch(url, init)) } : {}),
          // Each action is its own run here, so none is ever replaced.
          ...oruFeatureHosts(runtime.services, platformInfo.runtime === "desktop" ? { projects: projectTools(projectsClient(serviceOrigin), () => true) } : {}),
          ...Object.assign({}, ...featureAreas().map((a) => a.oruHosts?.(runtime.services, runtime) ?? {})),
          // The user's yes or no to an action that asks first, in the pane.
          approvals: { ask: (prompt: ApprovalPrompt) => service!.askApproval(prompt) },
          // The user's own search provider, reached as web pages are: from the desktop.
          ...(platformInfo.runtime === "desktop" && runtime.credentials
            ? { search: oruSearchHost(runtime.credentials, (url, init) => platform.fetch(url, init)) } : {}),
        },
        setup: () => resolveSetup(runtime.credentials),
        budgetUsd: readBudget,
        prepareAttachment: attachments.prepare,
        // Oru's persona, today in the user's zone, the tools of this request
        // and, in a Fern's conversation, who it is and its notes to self.
        system: async (conversationId, tools, wake) => {
          const now = new Date();
          // Read side by side: each is its own store read and none needs another.
          const [[fern, notes], persona, given] = await Promise.all([
            runtime.services.oru!.ferns().then((f) => f.identityFor(conversationId)).catch(() => null).then(async (fern) => [fern,
              fern ? await runtime.services.files.open(fern.notesFileId).then((o) => (typeof o?.file?.content === "string" ? o.file.content : null)).catch(() => null) : null] as const),
            readRuntimeText(runtime.services.files, SYSTEM_PROMPT_ID),
            oru.runtimeFiles.given().catch(() => []).then((ids) => givenNotesSection(runtime.services.files, ids)),
          ]);
          const built = engine.buildSystemPrompt({
            // Read from the clock's fields: WebKitGTK's locale data may not
            // write "en-CA" dates as YYYY-MM-DD.
            today: localDayKey(now),
            time: `${String(now.getHours()).padStart(2, "0")}:${String(now.getMinutes()).padStart(2, "0")}`,
            timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
            tools, fern: fern ? { name: fern.name, role: fern.role } : null, notesToSelf: notes, persona,
            ...(wake ? await wakeContext(engine, runtime.services.files, wake.slot, notes) : {}),
          });
          return given ? `${built}\n\n${given}` : built;
        },
        fetch: (url, init) => platform.fetch(url, init),
        newId: () => crypto.randomUUID(), now: () => new Date().toISOString(),
        title: backgroundTitler({
          rules: engine, conversations, fetch: (url, init) => platform.fetch(url, init),
          today: () => localDayKey(new Date()),
        }),
      });
      return { service, relay, attachments, usage: (view: ConversationView) => engine.conversationUsageSummary(view) };
    })();
    opened.set(runtime, o);
    o.catch(() => opened.delete(runtime));
  }
  return o;
}
