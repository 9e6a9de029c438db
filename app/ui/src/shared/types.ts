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
