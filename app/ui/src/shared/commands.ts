// One asynchronous wrapper per invoke command of the desktop program. Each passes exactly
// the listed argument object and hands back the reply or the rejection unchanged.
import { invoke } from "./bridge";
import type {
  CliActionLog,
  CliSnapshot,
  CliUserPatch,
  ConfigDraft,
  DetectedCommand,
  LogLine,
  ProjectView,
  ServiceStatus,
} from "./types";

export const engineInfo = () => invoke<string>("engine_info");
export const detectProjectCommand = (path: string) =>
  invoke<DetectedCommand | null>("detect_project_command", { path });
export const detectSubprojects = (path: string) => invoke<DetectedCommand[]>("detect_subprojects", { path });
export const readAccentColor = () => invoke<string | null>("read_accent_color");
export const listProjects = () => invoke<ProjectView[]>("list_projects");
export const addProject = (config: ConfigDraft) => invoke<string>("add_project", { config });
export const updateProject = (config: ConfigDraft) => invoke<null>("update_project", { config });
export const removeProject = (id: string) => invoke<null>("remove_project", { id });
export const startService = (id: string) => invoke<ServiceStatus>("start_service", { id });
export const stopService = (id: string) => invoke<ServiceStatus>("stop_service", { id });
export const restartService = (id: string) => invoke<ServiceStatus>("restart_service", { id });
export const tailLogs = (id: string, n = 300) => invoke<LogLine[]>("tail_logs", { id, n });
export const liveDetail = (id: string) => invoke<unknown>("live_detail", { id });
export const pathIsDir = (path: string) => invoke<boolean>("path_is_dir", { path });
export const mcpInfo = () => invoke<unknown>("mcp_info");
export const openSettings = () => invoke<null>("open_settings");
export const getLocale = () => invoke<string>("get_locale");
export const setLocale = (locale: string) => invoke<null>("set_locale", { locale });
export const reduceTransparency = () => invoke<boolean>("reduce_transparency");
export const networkSettings = () => invoke<unknown>("get_network_settings");
export const networkSet = (config: unknown) => invoke<null>("set_network_settings", { config });
export const networkTestProxy = (mode: unknown) => invoke<unknown>("test_proxy", { mode });
export const networkRestartRunning = () => invoke<unknown>("restart_running_services");
export const terminalList = () => invoke<unknown>("terminal_list");
export const terminalOpen = (dir: string) => invoke<null>("terminal_open", { dir });
export const terminalSetDefault = (terminalId: string) => invoke<null>("terminal_set_default", { terminalId });
export const cliSnapshot = () => invoke<CliSnapshot>("cli_snapshot");
export const cliRescan = () => invoke<boolean>("cli_rescan");
export const cliCheckUpdates = (key?: string) =>
  invoke<null>("cli_check_updates", key === undefined ? {} : { key });
export const cliSetUser = (key: string, patch: CliUserPatch) => invoke<null>("cli_set_user", { key, patch });
export const cliRunAction = (key: string, action: string) => invoke<null>("cli_run_action", { key, action });
export const cliRunUserCommand = (key: string, kind: string) =>
  invoke<string>("cli_run_user_command", { key, kind });
export const cliFetchHelp = (key: string) => invoke<string>("cli_fetch_help", { key });
export const cliActionLog = (key: string) => invoke<CliActionLog | null>("cli_action_log", { key });
