// Settings: the sections this build has: the sidebar, calendar accounts (lent by the Calendar), Oru and Discover (lent by their areas), voice input, the
// assistant's folder and the keyboard shortcuts. Voice input's model is offered in
// every runtime (it says when this one has no on-device speech); the
// assistant's folder only where projects live, on the desktop.
import { Show } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { platformInfo } from "../../platform/info";
import { SpeechModelSettings } from "../../ui/voice/SpeechModelSettings";
import { Embed } from "../../ui/Embed";
import OruFolderSection from "./OruFolder";
import NavigationSettings from "./NavigationSettings";
import ShortcutsList from "./ShortcutsList";
import "./settings.css";

export default function SettingsView(props: RouteViewProps) {
  return (
    <section data-view={props.view} class="settings-view">
      <h1>{props.name}</h1>
      <NavigationSettings />
      <Embed slot="settings.calendar" />
      <Embed slot="settings.oru" />
      <Embed slot="settings.discover" />
      <SpeechModelSettings />
      <Show when={platformInfo.runtime === "desktop"}>
        <OruFolderSection />
      </Show>
      <ShortcutsList />
    </section>
  );
}
