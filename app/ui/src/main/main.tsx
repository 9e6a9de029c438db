// The main window's page: starts the language, the stores and the window services, then
// renders the frame.
import { render } from "preact";
import "../shared/theme.css";
import "./main.css";
import { listen } from "../shared/bridge";
import { engineInfo, readAccentColor, reduceTransparency } from "../shared/commands";
import { formatError } from "../shared/errors";
import { startClock } from "../shared/format";
import { startLanguage, t } from "../shared/i18n";
import { createMainApp } from "./app_state";
import { App } from "./components/App";
import { AppContext } from "./components/context";

const app = createMainApp();

function setReduceTransparency(on: boolean): void {
  document.documentElement.classList.toggle("reduce-transparency", on);
}

async function start(): Promise<void> {
  await startLanguage();
  startClock();
  await app.start();
  listen<string>("menu-action", (action) => {
    if (action === "open-settings") app.openSettingsWindow();
    else if (action === "toggle-sidebar") app.toggleSidebar();
    else if (action === "view-gallery") app.setViewForm("card");
    else if (action === "view-list") app.setViewForm("list");
  });
  reduceTransparency().then((on) => setReduceTransparency(on === true), () => {});
  listen<boolean>("reduce-transparency", (on) => setReduceTransparency(on === true));
  readAccentColor().then(
    (color) => {
      if (typeof color === "string" && /^#[0-9a-fA-F]{6}$/.test(color)) {
        document.documentElement.style.setProperty("--zv-accent", color);
        document.documentElement.style.setProperty("--zv-accent-wash", color + "1f");
      }
    },
    () => {},
  );
  engineInfo().then(
    (text) => app.logs.system("system", "info", String(text)),
    (e) => app.logs.system("system", "error", t("app.logEngineCheckFailed", { error: formatError(e) })),
  );
  listen("drag-enter", () => (app.dragging.value = true));
  listen("drag-leave", () => (app.dragging.value = false));
  listen<{ paths?: string[] }>("drag-drop", (p) => void app.onDrop(Array.isArray(p?.paths) ? p.paths : []));
}

render(
  <AppContext.Provider value={app}>
    <App />
  </AppContext.Provider>,
  document.getElementById("app")!,
);
void start();
