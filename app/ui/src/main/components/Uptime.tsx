// Values that follow the clock. Each is a computed signal, so only what changes is drawn
// again: the uptime's text node every second, a card or badge only when its booting state
// flips, not on every tick.
import { useComputed, useSignal } from "@preact/signals";
import { now, uptime } from "../../shared/format";
import type { ProjectView } from "../../shared/types";
import { isBooting } from "../view";

export function Uptime(props: { startedAtMs: number }) {
  const started = useSignal(props.startedAtMs);
  started.value = props.startedAtMs;
  const text = useComputed(() => uptime(started.value, now.value));
  return <>{text}</>;
}

// Whether the project shows the booting look now.
export function useBooting(p: ProjectView): boolean {
  const project = useSignal(p);
  project.value = p;
  return useComputed(() => isBooting(project.value, now.value)).value;
}
