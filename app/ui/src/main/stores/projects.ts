// The project store: the engine's project list, kept current by events.
//
// The list is fetched whole (list_projects) and then patched by "service-event" (newer seq
// wins) and "service-config" (learned URL). A fetch that raced with events is thrown away
// and fetched again, so a stale list is never shown.
import { computed, signal } from "@preact/signals";
import { listen } from "../../shared/bridge";
import * as cmd from "../../shared/commands";
import type { ConfigDraft, ProjectView, ServiceStatus } from "../../shared/types";

export interface ServiceEventPayload {
  project_id: string;
  state: ServiceStatus;
}

export interface ServiceConfigPayload {
  project_id: string;
  url: string | null;
}

export const isActive = (s: ServiceStatus["status"]) => s === "running" || s === "starting";

export function createProjectStore() {
  const snapshots = signal<ProjectView[]>([]);
  const loaded = signal(false);
  const runningCount = computed(() => snapshots.value.filter((p) => isActive(p.state.status)).length);

  let eventCounter = 0;
  let pending = false;
  let inFlight: Promise<void> | null = null;

  async function refreshLoop(): Promise<void> {
    while (pending) {
      pending = false;
      const counter = eventCounter;
      let list: ProjectView[];
      try {
        list = await cmd.listProjects();
      } catch {
        continue; // the list stays; loops again only when someone asked meanwhile
      }
      if (pending || eventCounter !== counter) {
        pending = true;
        continue;
      }
      snapshots.value = list;
      loaded.value = true;
    }
  }

  // Coalesced refresh: callers share the one in flight.
  function refresh(): Promise<void> {
    pending = true;
    if (!inFlight) {
      inFlight = refreshLoop().finally(() => {
        inFlight = null;
      });
    }
    return inFlight;
  }

  function onServiceEvent(p: ServiceEventPayload): void {
    eventCounter++;
    const list = snapshots.value;
    const i = list.findIndex((v) => v.config.id === p.project_id);
    if (i < 0) {
      void refresh();
      return;
    }
    if (!(p.state.seq > list[i].state.seq)) return;
    const next = list.slice();
    next[i] = { config: list[i].config, state: p.state };
    snapshots.value = next;
  }

  function onServiceConfig(p: ServiceConfigPayload): void {
    eventCounter++;
    const list = snapshots.value;
    const i = list.findIndex((v) => v.config.id === p.project_id);
    if (i < 0) return;
    const config = { ...list[i].config, url_auto: true };
    if (p.url === null || p.url === undefined) delete config.url;
    else config.url = p.url;
    const next = list.slice();
    next[i] = { config, state: list[i].state };
    snapshots.value = next;
  }

  function start(): Promise<void> {
    listen<ServiceEventPayload>("service-event", onServiceEvent);
    listen<ServiceConfigPayload>("service-config", onServiceConfig);
    listen("projects-changed", () => void refresh());
    return refresh();
  }

  async function add(config: ConfigDraft): Promise<string> {
    const id = await cmd.addProject(config);
    await refresh();
    return id;
  }

  async function update(config: ConfigDraft): Promise<void> {
    await cmd.updateProject(config);
    await refresh();
  }

  async function remove(id: string): Promise<void> {
    await cmd.removeProject(id);
    snapshots.value = snapshots.value.filter((p) => p.config.id !== id);
  }

  const byId = (id: string) => snapshots.value.find((p) => p.config.id === id);

  return { snapshots, loaded, runningCount, start, refresh, add, update, remove, byId };
}

export type ProjectStore = ReturnType<typeof createProjectStore>;
