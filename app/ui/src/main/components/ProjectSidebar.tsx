import { useState } from "preact/hooks";
import { stackColor } from "../../shared/format";
import { locale, t } from "../../shared/i18n";
import { kSidebarMax, kSidebarMin, writeStored } from "../../shared/storage";
import { sidebarGroups, type Filter } from "../view";
import { useApp } from "./context";

export function ProjectSidebar() {
  const app = useApp();
  const projects = app.projects.snapshots.value;
  const groups = sidebarGroups(projects, locale.value);
  const items: { filter: Filter; label: string; count: number; color?: string }[] = [
    { filter: { group: "all" }, label: t("title.allProjects"), count: projects.length },
    ...groups.tags.map((g) => ({ filter: { group: "tag", value: g.name } as Filter, label: `# ${g.name}`, count: g.count })),
    ...groups.stacks.map((g) => ({ filter: { group: "stack", value: g.name } as Filter, label: g.name, count: g.count, color: stackColor(g.name) })),
  ];
  const active = app.filter.value;
  const isActive = (f: Filter) => f.group === active.group && (f.group === "all" || (active as { value: string }).value === f.value);
  const [cursor, setCursor] = useState(0);

  const onKeyDown = (e: KeyboardEvent) => {
    if (items.length === 0) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = (cursor + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length;
      setCursor(next);
      app.chooseFilter(items[next].filter);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      app.chooseFilter(items[Math.min(cursor, items.length - 1)].filter);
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

  const tagStart = 1;
  const stackStart = 1 + groups.tags.length;
  const renderItem = (i: number) => {
    const it = items[i];
    return (
      <li
        class={`zv-side-item${isActive(it.filter) ? " is-active" : ""}${i === cursor ? " is-cursor" : ""}`}
        onClick={() => (setCursor(i), app.chooseFilter(it.filter))}
        data-filter={it.filter.group === "all" ? "all" : `${it.filter.group}:${it.filter.value}`}
      >
        {it.color && <span class="zv-stack-dot" style={{ background: it.color }} />}
        <span class="zv-side-label">{it.label}</span>
        <span class="zv-side-count">{it.count}</span>
      </li>
    );
  };

  return (
    <nav
      class="zv-sidebar"
      style={{ width: `${app.sidebarWidth.value}px` }}
      aria-label={t("sidebar.nav")}
      tabIndex={0}
      data-region="sidebar"
      onKeyDown={onKeyDown}
      data-testid="sidebar"
    >
      <div class="zv-side-heading">{t("sidebar.projects")}</div>
      <ul>
        {renderItem(0)}
        {groups.tags.map((_, k) => renderItem(tagStart + k))}
      </ul>
      {groups.stacks.length > 0 && (
        <>
          <div class="zv-side-heading">{t("sidebar.stacks")}</div>
          <ul>{groups.stacks.map((_, k) => renderItem(stackStart + k))}</ul>
        </>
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
