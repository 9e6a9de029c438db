import { t } from "../../shared/i18n";
import type { ProjectView } from "../../shared/types";
import { useBooting } from "./Uptime";

// The status dot and text; a service running for under 3 s shows the starting look.
export function StatusBadge(props: { p: ProjectView; compact?: boolean }) {
  const { status } = props.p.state;
  const booting = useBooting(props.p);
  const look = booting ? "starting" : status;
  const text = booting ? t("status.booting") : t(`status.${status}`);
  return (
    <span class={`zv-badge is-${look}${props.compact ? " is-compact" : ""}`} data-status={status}>
      <span class="zv-dot" />
      <span class="zv-badge-text">{text}</span>
    </span>
  );
}
