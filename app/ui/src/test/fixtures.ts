// Small builders of the records the program sends.
import type { ProjectConfig, ProjectView, ServiceStatus } from "../shared/types";

export function project(
  id: string,
  status: ServiceStatus["status"] = "stopped",
  config: Partial<ProjectConfig> = {},
  state: Partial<ServiceStatus> = {},
): ProjectView {
  return {
    config: { id, name: id, path: `/Users/dev/${id}`, command: "npm run dev", env: {}, restart: "never", ...config },
    state: { status, seq: 1, ...state },
  };
}

// A localStorage stand-in for the node test environment.
export function installLocalStorage(initial: Record<string, string> = {}): Map<string, string> {
  const data = new Map(Object.entries(initial));
  (globalThis as { localStorage?: unknown }).localStorage = {
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    setItem: (k: string, v: string) => void data.set(k, String(v)),
    removeItem: (k: string) => void data.delete(k),
  };
  return data;
}
