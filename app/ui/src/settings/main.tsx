// The settings window's page: the shared language start-up, then the window.
import { render } from "preact";
import "../shared/theme.css";
import "./settings.css";
import { startLanguage } from "../shared/i18n";
import { SettingsWindow } from "./SettingsWindow";

render(<SettingsWindow />, document.getElementById("app")!);
void startLanguage();
