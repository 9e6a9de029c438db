// Builders of tool rows and snapshots as cli_snapshot sends them.
import type { CliSnapshot, CliTool, ToolRow } from "../shared/types";

export function toolRow(key: string, over: Partial<ToolRow> = {}, tool: Partial<CliTool> = {}): ToolRow {
  return {
    tool: {
      key,
      name: key,
      path: `/opt/homebrew/bin/${key}`,
      source: "homebrew",
      package: key,
      version: "1.0.0",
      attribution: { kind: "unknown" },
      ...tool,
    },
    status: "up_to_date",
    checkable: true,
    pinned: false,
    ...over,
  };
}

// A row with an update from 1.0.0 to 1.1.0.
export const outdated = (key: string, tool: Partial<CliTool> = {}, over: Partial<ToolRow> = {}) =>
  toolRow(key, { status: "update_available", ...over }, { latest: "1.1.0", ...tool });

export function snapshot(seq: number, tools: ToolRow[], extra: Partial<CliSnapshot> = {}): CliSnapshot {
  return { tools, seq, scanning: false, running_actions: {}, project_tools: [], ...extra };
}
