// Outermost provider of the application: the colour mode and its theme.
import { createContext, createSignal, onCleanup, useContext, type JSX } from "solid-js";
import { setWindowTheme } from "../../platform/bridge/windows";
import { ThemeController, browserThemeEnvironment, type ThemeState } from "./controller";
import { setAppTheme } from "./active";
import type { Theme, ThemeMode } from "./themes";
import "./theme.css";

export interface ThemeContextValue {
  state(): ThemeState;
  setMode(mode: ThemeMode): Promise<void>;
  cycle(): Promise<void>;
  applyCustom(theme: Theme | null): Promise<void>;
}

const ThemeContext = createContext<ThemeContextValue>();

export function useTheme(): ThemeContextValue {
  const v = useContext(ThemeContext);
  if (!v) throw new Error("useTheme needs the theme provider");
  return v;
}

export const useOptionalTheme = (): ThemeContextValue | undefined => useContext(ThemeContext);

export function ThemeProvider(props: { controller?: ThemeController; children: JSX.Element }) {
  const given = props.controller;
  const controller = given ?? new ThemeController(browserThemeEnvironment(setWindowTheme));
  const [state, setState] = createSignal(controller.state);
  onCleanup(controller.subscribe(setState));
  onCleanup(setAppTheme(controller));
  if (!given) onCleanup(() => controller.dispose());
  const value: ThemeContextValue = {
    state,
    setMode: (m) => controller.setMode(m),
    cycle: () => controller.cycle(),
    applyCustom: (t) => controller.applyCustom(t),
  };
  return <ThemeContext.Provider value={value}>{props.children}</ThemeContext.Provider>;
}
