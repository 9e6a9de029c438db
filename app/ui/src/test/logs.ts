// Reading the log store in tests.
import type { LogEntry, LogStore } from "../main/stores/logs";

// The entries of the named projects in the order they went into the store.
export const storeEntries = (logs: LogStore, projects: string[]): LogEntry[] =>
  projects.flatMap((p) => logs.forProject(p)).sort((a, b) => a.id - b.id);
