// The account's Projects, and the way to make a new one.
import { For, Show, createResource, createSignal, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import { navigate } from "../../core/router/location";
import type { RouteViewProps } from "../../core/router/routes";
import { platformInfo } from "../../platform/info";
import { projects } from "./client";
import CreateProjectDialog from "./CreateProjectDialog";
import { NOT_LOADED } from "./model";
import "./projects.css";

export default function ProjectsView(props: RouteViewProps) {
  const runtime = useContext(WorkspaceContext);
  const records = runtime?.services?.projects;
  const [list, { refetch }] = createResource(async () => (records ? records.list() : []));
  const [creating, setCreating] = createSignal(false);
  const desktop = platformInfo.runtime === "desktop";
  let opener: HTMLButtonElement | undefined;
  const close = () => { setCreating(false); void refetch(); opener?.focus(); };

  return (
    <section class="projects-view">
      <header class="projects-header">
        <h1>{props.name}</h1>
        <Show when={desktop}>
          <button ref={opener} type="button" class="primary" onClick={() => setCreating(true)} data-new-project>New Project</button>
        </Show>
      </header>
      <Show when={records} fallback={<p role="status">{NOT_LOADED}</p>}>
        <Show when={(list() ?? []).length > 0} fallback={<p class="projects-empty">No Projects yet.</p>}>
          <ul class="projects-list">
            <For each={list()}>
              {(p) => <li><a href={"/projects/" + encodeURIComponent(p.id)}>{p.name}</a><Show when={p.purpose}><span>{p.purpose}</span></Show></li>}
            </For>
          </ul>
        </Show>
      </Show>
      <Show when={creating()}>
        <CreateProjectDialog client={projects} credentials={runtime?.credentials} projects={records}
          onClose={close} onCreated={(r) => { setCreating(false); navigate("/projects/" + encodeURIComponent(r.id)); }} />
      </Show>
    </section>
  );
}
