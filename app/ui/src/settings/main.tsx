// The settings window's page. For now it holds the language choice; it shares the language,
// the bridge and the theme with the main window.
import { render } from "preact";
import "../shared/theme.css";
import "./settings.css";
import { changeLanguage, locale, startLanguage, t, type Locale } from "../shared/i18n";
import { SegGroup } from "../shared/SegGroup";

function Settings() {
  return (
    <div class="zv-settings">
      <h1>{t("settings.title")}</h1>
      <section class="zv-settings-pane" aria-label={t("settings.paneGeneral")}>
        <div class="zv-switch-row">
          <div>
            <div class="zv-settings-label">{t("settings.language")}</div>
            <div class="zv-muted">{t("settings.languageFt")}</div>
          </div>
          <SegGroup<Locale>
            testId="language"
            label={t("settings.language")}
            value={locale.value}
            onChange={(lang) => void changeLanguage(lang)}
            options={[
              { value: "zh", label: "中文" },
              { value: "en", label: "English" },
            ]}
          />
        </div>
      </section>
    </div>
  );
}

render(<Settings />, document.getElementById("app")!);
void startLanguage();
