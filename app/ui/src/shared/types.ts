// Records as the desktop program sends them (snake_case members, optional ones left out).

export type ServiceState = "starting" | "running" | "stopped" | "error";
export type RestartPolicy = "always" | "on_failure" | "never";

export type FailReason =
  | "port_in_use"
  | "missing_dependency"
  | "command_not_found"
  | "path_not_found"
  | "permission_denied"
  | "unexpected_exit"
  | "spawn_failed"
  | "repeated_exit"
  | { crash_loop: { attempts: number } };

export interface ServiceStatus {
  status: ServiceState;
  pid?: number;
  exit_code?: number;
  message?: string;
  fail_reason?: FailReason;
  started_at_ms?: number;
  seq: number;
}

export interface StackInfo {
  name: string;
  version?: string;
}

export interface ProjectConfig {
  id: string;
  name: string;
  note?: string;
  path: string;
  command: string;
  env: Record<string, string>;
  url?: string;
  url_auto?: boolean;
  no_ui?: boolean;
  restart: RestartPolicy;
  tags?: string[];
  stacks?: StackInfo[];
}

export interface ProjectView {
  config: ProjectConfig;
  state: ServiceStatus;
}

export interface LogLine {
  ts_ms: number;
  seq: number;
  stream: "out" | "err";
  text: string;
}

export interface DetectedCommand {
  command: string;
  source: string;
  stacks?: StackInfo[];
  dir: string;
  note?: string;
}

export interface CommandError {
  code: string;
  detail: string;
  hint?: string;
}

// What the dialog sends to add_project / update_project.
export interface ConfigDraft {
  id?: string;
  name: string;
  note?: string;
  path: string;
  command: string;
  env: Record<string, string>;
  url?: string;
  url_auto?: boolean;
  no_ui?: boolean;
  restart: RestartPolicy;
  tags?: string[];
}

// ---- the tool inventory (cli_snapshot, cli_action_log, "cli-event", "cli-action-log") ----

export type ToolSource = "homebrew" | "npm" | "pnpm" | "bun" | "cargo" | "pipx" | "go" | "npx" | "standalone" | "unknown";
export type ToolStatus = "update_available" | "up_to_date" | "not_checked" | "ignored";
export type ActionKind = "update" | "uninstall" | "remove";
export type AttributionKind = "manual" | "manual_ai" | "agent" | "inferred" | "unknown";

export interface Attribution {
  kind: AttributionKind;
  agent?: string;
  evidence?: string;
  at_ms?: number;
}

export interface VersionPoint {
  version: string;
  iso_time: string;
}

export type UsedByProject = { id: string; name: string } | string;

export interface CliTool {
  key: string;
  name: string;
  path: string;
  source: ToolSource | string;
  package?: string;
  bins?: string[];
  version: string | null;
  latest?: string;
  checked_at_ms?: number;
  repository?: string;
  install_cmd?: string;
  installed_at_ms?: number;
  cask?: boolean;
  agent_confidence?: "manual" | "known" | "sniffed";
  file_size?: number;
  code_signed?: boolean;
  login_state?: boolean;
  mcp_servers?: string[];
  description?: string;
  license?: string;
  version_history?: VersionPoint[];
  used_by?: UsedByProject[];
  cli_missing?: boolean;
  attribution: Attribution;
}

export type VersionSource = string | { GitRepo: { host: "git_hub" | "cnb" | "git"; repo: string } };

export interface ToolRow {
  tool: CliTool;
  status: ToolStatus | null;
  checkable: boolean;
  version_source?: VersionSource;
  source_ident?: string;
  repo_url?: string;
  note?: string;
  pinned: boolean;
  check_cmd?: string;
  update_cmd?: string;
  kind?: "agent" | "tool";
}

export interface ProjectTools {
  project_id: string;
  project_name: string;
  tools: [string, string][];
}

export interface CliSnapshot {
  tools: ToolRow[];
  seq: number;
  scanning: boolean;
  running_actions?: Record<string, ActionKind>;
  project_tools?: ProjectTools[];
}

export interface CliActionLog {
  kind: string;
  running: boolean;
  ok: boolean | null;
  text: string;
  updated_at_ms: number;
}

export interface ActionLogEvent {
  key: string;
  kind: string;
  text: string;
  running: boolean;
  ok: boolean | null;
}

// What cli_set_user takes; the pages send one member at a time.
export type UserAttribution = "mine" | { ai: { agent?: string } };
export interface CliUserPatch {
  note?: string;
  attribution?: UserAttribution;
  clear_attribution?: boolean;
  check_cmd?: string;
  update_cmd?: string;
  repo_url?: string;
  kind?: "agent" | "tool";
  clear_kind?: boolean;
  ignored?: boolean;
  pinned?: boolean;
}
