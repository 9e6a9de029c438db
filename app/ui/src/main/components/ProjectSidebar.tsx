import { stackColor } from "../../shared/format";
import { locale, t } from "../../shared/i18n";
import { sidebarGroups, type Filter } from "../view";
import { useApp } from "./context";
import { SideNav, type NavItem } from "./SideNav";

export function ProjectSidebar() {
  const app = useApp();
  const projects = app.projects.snapshots.value;
  const groups = sidebarGroups(projects, locale.value);
  const active = app.filter.value;
  const item = (filter: Filter, label: string, count: number, color?: string): NavItem => ({
    id: filter.group === "all" ? "all" : `${filter.group}:${filter.value}`,
    label,
    count,
    color,
    active: filter.group === active.group && (filter.group === "all" || (active as { value: string }).value === filter.value),
    choose: () => app.chooseFilter(filter),
  });
  return (
    <SideNav
      testId="sidebar"
      sections={[
        {
          heading: t("sidebar.projects"),
          items: [
            item({ group: "all" }, t("title.allProjects"), projects.length),
            ...groups.tags.map((g) => item({ group: "tag", value: g.name }, `# ${g.name}`, g.count)),
          ],
        },
        {
          heading: t("sidebar.stacks"),
          items: groups.stacks.map((g) => item({ group: "stack", value: g.name }, g.name, g.count, stackColor(g.name))),
        },
      ]}
    />
  );
}
