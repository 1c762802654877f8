// One Project: where its folder is on this computer and what state each of
// its repositories is in, with a way to open the folder.
import { For, Show, createResource, createSignal } from "solid-js";
import { useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import { PROJECTS_NOT_ON_DEVICE, revealLabel, toProjectError } from "../../core/projects/client";
import type { RouteViewProps } from "../../core/router/routes";
import { platformInfo } from "../../platform/info";
import { projects } from "./client";
import { takeHandedOverReport } from "./model";
import { NOT_ON_DEVICE_TEXT, OTHER_RUNTIME_TEXT, REVEAL_FAILED, joinPath, repositoryLines } from "./report";
import "./projects.css";

type Loaded =
  | { kind: "report"; path: string; lines: ReturnType<typeof repositoryLines>; name: string }
  | { kind: "notHere" }
  | { kind: "error"; message: string };

export default function ProjectPage(props: RouteViewProps) {
  const runtime = useContext(WorkspaceContext);
  const id = () => props.params.id;
  const record = () => runtime?.services?.projects?.get(id()).catch(() => null) ?? Promise.resolve(null);
  const desktop = platformInfo.runtime === "desktop";

  const [loaded, { refetch }] = createResource(id, async (selector): Promise<Loaded> => {
    // A project just made comes with its report; "Check again" reads afresh.
    const inspected = takeHandedOverReport(selector) ?? projects.inspect(selector);
    const [root, report, recorded] = await Promise.allSettled([projects.root(), inspected, record()]);
    if (report.status === "rejected") {
      const e = toProjectError(report.reason);
      return e.code === PROJECTS_NOT_ON_DEVICE ? { kind: "notHere" } : { kind: "error", message: e.message };
    }
    if (root.status === "rejected") return { kind: "error", message: toProjectError(root.reason).message };
    const r = report.value;
    const repos = recorded.status === "fulfilled" ? (recorded.value?.repositories ?? []) : [];
    return { kind: "report", path: joinPath(root.value.projectsDir, r.folder), lines: repositoryLines(r, repos), name: r.name };
  }, { initialValue: undefined });
  const [revealError, setRevealError] = createSignal<string | null>(null);
  const [revealing, setRevealing] = createSignal(false);

  const reveal = async () => {
    setRevealError(null);
    setRevealing(true);
    try { await projects.reveal({ kind: "project", selector: id() }); } catch { setRevealError(REVEAL_FAILED); } finally { setRevealing(false); }
  };

  return (
    <section class="project-page" data-project-page>
      <Show when={desktop} fallback={<><h1>{props.name}</h1><p>{OTHER_RUNTIME_TEXT}</p></>}>
        <Show when={loaded()} keyed fallback={<><h1>{props.name}</h1><p role="status">Loading…</p></>}>
          {(v) => {
            if (v.kind === "notHere") return (
              <>
                <h1>{props.name}</h1>
                <p data-not-on-device>{NOT_ON_DEVICE_TEXT}</p>
                <button type="button" onClick={() => void refetch()}>Check again</button>
              </>
            );
            if (v.kind === "error") return (<><h1>{props.name}</h1><p class="projects-error" role="alert">{v.message}</p></>);
            return (
              <>
                <h1>{v.name}</h1>
                <p class="project-path"><code data-project-path>{v.path}</code></p>
                <ul class="project-repos" aria-label="Repositories">
                  <For each={v.lines}>
                    {(line) => (
                      <li data-repo={line.alias}>
                        <span class="project-alias">{line.alias}</span>
                        <span classList={{ "project-state": true, ready: line.ready }} data-state>{line.label}</span>
                      </li>
                    )}
                  </For>
                </ul>
                <div class="projects-actions">
                  <button type="button" onClick={() => void reveal()} disabled={revealing()} data-reveal>{revealLabel(platformInfo.os)}</button>
                </div>
                <Show when={revealError()}><p class="projects-error" role="alert">{revealError()}</p></Show>
              </>
            );
          }}
        </Show>
      </Show>
    </section>
  );
}
