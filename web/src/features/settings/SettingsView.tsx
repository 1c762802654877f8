// Settings: the sections this build has.
import { Show } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { platformInfo } from "../../platform/info";
import OruFolderSection from "./OruFolder";
import "./settings.css";

export default function SettingsView(props: RouteViewProps) {
  return (
    <section class="settings-view">
      <h1>{props.name}</h1>
      <Show when={platformInfo.runtime === "desktop"} fallback={<p>Nothing to set on this device yet.</p>}>
        <OruFolderSection />
      </Show>
    </section>
  );
}
