// The sidebar of both domains: headed sections of filter items, one tab stop (Up/Down move a
// cursor with wrap-around and choose at once, Enter or Space choose), and a handle on its
// right edge that resizes it.
import { useState } from "preact/hooks";
import { t } from "../../shared/i18n";
import { kSidebarMax, kSidebarMin, writeStored } from "../../shared/storage";
import { useApp } from "./context";

export interface NavItem {
  id: string;
  label: string;
  count: number;
  color?: string;
  dotClass?: string;
  active: boolean;
  choose: () => void;
}

export interface NavSection {
  heading: string;
  items: NavItem[];
}

export function SideNav(props: { sections: NavSection[]; testId: string }) {
  const app = useApp();
  const items = props.sections.flatMap((s) => s.items);
  const [cursor, setCursor] = useState(0);

  const onKeyDown = (e: KeyboardEvent) => {
    if (items.length === 0) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = (cursor + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length;
      setCursor(next);
      items[next].choose();
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      items[Math.min(cursor, items.length - 1)].choose();
    }
  };

  const startResize = (e: PointerEvent) => {
    const handle = e.currentTarget as HTMLElement;
    handle.setPointerCapture(e.pointerId);
    const startX = e.clientX;
    const startW = app.sidebarWidth.value;
    const move = (ev: PointerEvent) => {
      app.sidebarWidth.value = Math.min(kSidebarMax, Math.max(kSidebarMin, startW + ev.clientX - startX));
    };
    const up = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", up);
      writeStored("zorvik.sidebarWidth", String(app.sidebarWidth.value));
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", up);
  };

  let index = 0;
  return (
    <nav
      class="zv-sidebar"
      style={{ width: `${app.sidebarWidth.value}px` }}
      aria-label={t("sidebar.nav")}
      tabIndex={0}
      data-region="sidebar"
      onKeyDown={onKeyDown}
      data-testid={props.testId}
    >
      {props.sections.map((section) =>
        section.items.length === 0 ? null : (
          <>
            <div class="zv-side-heading">{section.heading}</div>
            <ul>
              {section.items.map((it) => {
                const i = index++;
                return (
                  <li
                    class={`zv-side-item${it.active ? " is-active" : ""}${i === cursor ? " is-cursor" : ""}`}
                    onClick={() => (setCursor(i), it.choose())}
                    data-filter={it.id}
                  >
                    {it.color && <span class="zv-stack-dot" style={{ background: it.color }} />}
                    {it.dotClass && <span class={`zv-stack-dot ${it.dotClass}`} />}
                    <span class="zv-side-label">{it.label}</span>
                    <span class="zv-side-count">{it.count}</span>
                  </li>
                );
              })}
            </ul>
          </>
        ),
      )}
      <div
        class="zv-side-handle"
        role="separator"
        aria-label={t("sidebar.resize")}
        onPointerDown={startResize}
        onDblClick={() => ((app.sidebarWidth.value = kSidebarMin), writeStored("zorvik.sidebarWidth", String(kSidebarMin)))}
      />
    </nav>
  );
}
