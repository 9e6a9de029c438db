// The main window's state and its actions: the four stores, the view state, and what the
// card, list, context-menu, keyboard, batch, delete, dialog and tool actions do.
import { batch, computed, effect, signal } from "@preact/signals";
import * as cmd from "../shared/commands";
import { formatError } from "../shared/errors";
import { locale, t } from "../shared/i18n";
import { confirmDialog, openUrl, revealItem, writeClipboard } from "../shared/shell";
import { storedSidebarShown, storedSidebarWidth, storedViewForm, writeStored } from "../shared/storage";
import type { CliUserPatch, ProjectView, ToolRow } from "../shared/types";
import {
  buildConfig,
  emptyForm,
  formFromPrefill,
  formFromProject,
  lastSegment,
  validate,
  type DialogForm,
  type Prefill,
} from "./dialog_logic";
import { createToolStore } from "./stores/clitools";
import { createLogStore } from "./stores/logs";
import { createProjectStore } from "./stores/projects";
import { createToastStore } from "./stores/toasts";
import {
  afterDeletion,
  batchTargets,
  emptySelection,
  selectAll,
  toggleRunPlan,
  visibleProjects,
  type Filter,
  type MenuEntry,
  type Selection,
} from "./view";
import {
  registryPage,
  toolFolder,
  updateAllBar,
  updateAllCandidates,
  visibleTools,
  type ToolFilter,
  type UpdateCandidate,
} from "./tools_logic";

export type Verb = "start" | "stop" | "restart" | "retry";

// WebKitGTK (the Linux web view) offers view transitions, but running one brings down the
// whole web view process under X without compositing; there the detail changes at once.
const kUserAgent = typeof navigator !== "undefined" ? navigator.userAgent : "";
const kTransitionsCrashWebView = /Linux/.test(kUserAgent) && /AppleWebKit/.test(kUserAgent) && !/Chrom/.test(kUserAgent);

const kVerbText: Record<Verb, string> = {
  start: "common.start",
  stop: "common.stop",
  restart: "common.restart",
  retry: "card.retry",
};

export interface DialogState {
  mode: "add" | "edit";
  editId?: string;
  initial: DialogForm;
  source: string;
  focus: "name" | "path";
}

export interface Candidate {
  path: string;
  name: string;
  command: string;
  source: string;
  note: string;
}

export interface PopupMenu {
  x: number;
  y: number;
  entries: MenuEntry[];
  choose: (id: string) => void;
  // The element the menu was opened from (a card, a row, a button, the detail): it takes the
  // keyboard focus back when the menu closes while holding it.
  opener: HTMLElement | null;
}

export function createMainApp() {
  const projects = createProjectStore();
  const logs = createLogStore();
  const toasts = createToastStore();
  const tools = createToolStore((text, kind) => toasts.push(text, kind));

  const domain = signal<"projects" | "tools">("projects");
  const filter = signal<Filter>({ group: "all" });
  const errorsOnly = signal(false);
  const search = signal("");
  const selection = signal<Selection>(emptySelection);
  const viewForm = signal<"card" | "list">(storedViewForm());
  const sidebarShown = signal(storedSidebarShown());
  const sidebarWidth = signal(storedSidebarWidth());
  const detail = signal<{ id: string; tab: "info" | "logs" } | null>(null);
  const dialog = signal<DialogState | null>(null);
  const picker = signal<Candidate[] | null>(null);
  const batchProgress = signal<{ verb: "start" | "stop"; done: number; total: number } | null>(null);
  const busy = signal<ReadonlySet<string>>(new Set());
  const menu = signal<PopupMenu | null>(null);
  const dragging = signal(false);
  const toolFilter = signal<ToolFilter>("all");
  const toolSelection = signal<Selection>(emptySelection);
  const toolDetail = signal<string | null>(null);
  const attrSheet = signal<string | null>(null);

  // Opening, closing and switching a detail run inside a view transition where the web view
  // has them and the user does not ask for reduced motion.
  // A transition started while another runs skips the older one, whose promises then reject:
  // that is expected and must not surface as an unhandled rejection.
  function inTransition(change: () => void): void {
    type Transition = { ready?: Promise<unknown>; finished?: Promise<unknown>; updateCallbackDone?: Promise<unknown> };
    const doc = globalThis.document as (Document & { startViewTransition?: (cb: () => Promise<void>) => Transition }) | undefined;
    const reduced = globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? true;
    if (!doc?.startViewTransition || reduced || kTransitionsCrashWebView) {
      change();
      return;
    }
    const transition = doc.startViewTransition(() => {
      change();
      return new Promise<void>((resolve) => setTimeout(resolve, 0)); // let the page render
    });
    for (const p of [transition?.ready, transition?.finished, transition?.updateCallbackDone]) p?.catch(() => {});
  }

  function showDetail(next: { id: string; tab: "info" | "logs" } | null): void {
    const cur = detail.value;
    if (cur === next || (cur && next && cur.id === next.id && cur.tab === next.tab)) return;
    const switchesView = !cur || !next || cur.id !== next.id;
    const change = () => batch(() => {
      detail.value = next;
      if (next) toolDetail.value = null;
    });
    if (switchesView) inTransition(change);
    else change();
  }

  function showToolDetail(key: string | null): void {
    if (toolDetail.value === key) return;
    inTransition(() => (toolDetail.value = key));
    if (key) void tools.loadLog(key);
  }

  // Cmd/Ctrl+A: every shown project, or every shown tool, becomes selected. False where no
  // gallery or list is shown: a detail, a dialog or a menu is open, or nothing is listed.
  function selectAllShown(): boolean {
    if (dialog.value || picker.value || attrSheet.value || menu.value) return false;
    if (domain.value === "projects") {
      const ids = visible.value.map((p) => p.config.id);
      if (detail.value || ids.length === 0) return false;
      selection.value = selectAll(ids);
    } else {
      const keys = visibleToolRows.value.map((r) => r.tool.key);
      if (toolDetail.value || keys.length === 0) return false;
      toolSelection.value = selectAll(keys);
    }
    return true;
  }

  // Switching domains closes the detail of the domain left behind.
  function setDomain(next: "projects" | "tools"): void {
    if (domain.value === next) return;
    batch(() => {
      domain.value = next;
      if (next === "tools") detail.value = null;
      else toolDetail.value = null;
    });
  }

  const visible = computed(() => visibleProjects(projects.snapshots.value, filter.value, errorsOnly.value, search.value));
  const errorCount = computed(() => projects.snapshots.value.filter((p) => p.state.status === "error").length);

  const failLine = (verb: Verb, err: unknown) =>
    t("app.actionFailed", { action: t(kVerbText[verb]), error: formatError(err) });

  function setBusy(id: string, on: boolean): void {
    const next = new Set(busy.value);
    if (on) next.add(id);
    else next.delete(id);
    busy.value = next;
  }

  function call(id: string, verb: Verb): Promise<unknown> {
    if (verb === "start") return cmd.startService(id);
    if (verb === "stop") return cmd.stopService(id);
    return cmd.restartService(id);
  }

  // One action of a card, row, context menu or detail; one at a time per project. A failure
  // becomes an error line. Resolves true on success.
  async function serviceAction(id: string, verb: Verb): Promise<boolean> {
    if (busy.value.has(id)) return false;
    setBusy(id, true);
    try {
      await call(id, verb);
      return true;
    } catch (e) {
      logs.system(id, "error", failLine(verb, e));
      return false;
    } finally {
      setBusy(id, false);
    }
  }

  // Space on the selection: stop the active ones, or start them all; the first failure ends
  // the run with an error line and toast.
  async function toggleRun(targets: ProjectView[]): Promise<void> {
    const plan = toggleRunPlan(targets);
    for (const id of plan.ids) {
      try {
        await call(id, plan.verb);
      } catch (e) {
        const text = failLine(plan.verb, e);
        logs.system(id, "error", text);
        toasts.push(text, "error");
        return;
      }
    }
  }

  async function runBatch(verb: "start" | "stop"): Promise<void> {
    if (batchProgress.value) return;
    const targets = batchTargets(projects.snapshots.value, verb);
    if (targets.length === 0) {
      toasts.push(t(verb === "start" ? "app.allRunning" : "app.noneRunning"));
      return;
    }
    if (verb === "stop") {
      const ok = await confirmDialog({
        title: t("app.stopAllConfirmTitle", { n: targets.length }),
        message: t("app.stopAllConfirmBody", { names: targets.map((p) => p.config.name).join("、") }),
        okLabel: t("app.stopAllConfirm"),
        cancelLabel: t("common.cancel"),
      }).catch(() => false);
      if (!ok) return;
    }
    let ok = 0;
    batchProgress.value = { verb, done: 0, total: targets.length };
    for (const p of targets) {
      try {
        await call(p.config.id, verb);
        ok++;
      } catch {
        // counted, not reported singly
      }
      batchProgress.value = { verb, done: batchProgress.value!.done + 1, total: targets.length };
    }
    batchProgress.value = null;
    const text = t("app.batchDone", { action: t(verb === "start" ? "common.start" : "common.stop"), ok, total: targets.length });
    const level = ok === targets.length ? "info" : "error";
    logs.system("system", level, text);
    toasts.push(text, level);
  }

  async function deleteTargets(targets: ProjectView[]): Promise<void> {
    if (targets.length === 0) return;
    const message =
      targets.length === 1
        ? t("dialog.deleteAsk", { name: targets[0].config.name })
        : t("dialog.deleteAskMulti", { n: targets.length });
    const yes = await confirmDialog({
      title: t("ctx.delete"),
      message,
      okLabel: t("common.delete"),
      cancelLabel: t("common.cancel"),
      kind: "warning",
    }).catch(() => false);
    if (!yes) return;
    const shownBefore = visible.value.map((p) => p.config.id);
    const from = selection.value.focused ?? targets[targets.length - 1].config.id;
    for (const p of targets) {
      try {
        await projects.remove(p.config.id);
        if (detail.value?.id === p.config.id) showDetail(null);
      } catch (e) {
        const text = t("app.logRemoveFailed", { error: formatError(e) });
        logs.system(p.config.id, "error", text);
        toasts.push(text, "error");
      }
    }
    selection.value = afterDeletion(shownBefore, visible.value.map((p) => p.config.id), from);
    logs.system("system", "info", t("app.logRemoved"));
  }

  // A failure that the user should see at once: error line and toast.
  function reportFailure(id: string, text: string): void {
    logs.system(id, "error", text);
    toasts.push(text, "error");
  }

  async function openProjectUrl(p: ProjectView): Promise<void> {
    if (!p.config.url) return;
    try {
      await openUrl(p.config.url);
    } catch (e) {
      logs.system(p.config.id, "error", t("detail.logOpenUrlFailed", { error: formatError(e) }));
    }
  }

  // Menu choices whose failure is also shown as a toast, with the item's text as the action.
  const kToastedChoices: Record<string, string> = {
    copy: "ctx.copyPath",
    terminal: "common.openInTerminal",
    reveal: "detail.tipReveal",
  };

  // What a context-menu choice does; `targets` is the selection or the clicked project.
  async function contextAction(choice: string, clicked: ProjectView, targets: ProjectView[]): Promise<void> {
    switch (choice) {
      case "start":
      case "stop":
        for (const p of targets) await serviceAction(p.config.id, choice);
        return;
      case "restart":
        await serviceAction(clicked.config.id, "restart");
        return;
      case "open":
        return openProjectUrl(clicked);
      case "logs":
        showDetail({ id: clicked.config.id, tab: "logs" });
        return;
      case "edit":
        openEdit(clicked);
        return;
      case "delete":
        return deleteTargets(targets);
    }
    const label = kToastedChoices[choice];
    if (!label) return;
    try {
      if (choice === "copy") await writeClipboard(targets.map((p) => p.config.path).join("\n"));
      else if (choice === "terminal") await cmd.terminalOpen(clicked.config.path);
      else await revealItem(clicked.config.path);
    } catch (e) {
      reportFailure(clicked.config.id, t("app.actionFailed", { action: t(label), error: formatError(e) }));
    }
  }

  // The detail's "more" menu: terminal, reveal, delete.
  async function detailMenuAction(choice: string, p: ProjectView): Promise<void> {
    if (choice === "delete") return deleteTargets([p]);
    try {
      if (choice === "terminal") await cmd.terminalOpen(p.config.path);
      else if (choice === "reveal") await revealItem(p.config.path);
    } catch (e) {
      if (choice === "terminal") toasts.push(formatError(e), "error");
      else logs.system(p.config.id, "error", t("detail.logOpenDirFailed", { error: formatError(e) }));
    }
  }

  // ---- dialog and adding from a folder ----

  function openBlank(command = ""): void {
    dialog.value = { mode: "add", initial: { ...emptyForm(), command }, source: "", focus: "path" };
  }

  function openPrefilled(p: Prefill): void {
    dialog.value = { mode: "add", initial: formFromPrefill(p), source: p.source ?? "", focus: "path" };
  }

  function openEdit(p: ProjectView): void {
    dialog.value = { mode: "edit", editId: p.config.id, initial: formFromProject(p.config), source: "", focus: "name" };
  }

  // A folder command that fails is said as it is, never taken for "nothing there"; the
  // dialog still opens so that the project can be added by hand.
  function failedAsNothing<T>(fallback: T): (e: unknown) => T {
    return (e) => {
      reportFailure("system", formatError(e));
      return fallback;
    };
  }

  async function addFromFolder(folder: string): Promise<void> {
    const detected = await cmd.detectProjectCommand(folder).catch(failedAsNothing(null));
    if (!detected) {
      const subs = await cmd.detectSubprojects(folder).catch(failedAsNothing([]));
      if (Array.isArray(subs) && subs.length > 0) {
        picker.value = subs.map((s) => ({
          path: `${folder}/${s.dir}`,
          name: s.dir,
          command: s.command,
          source: s.source,
          note: s.note ?? "",
        }));
        return;
      }
    }
    openPrefilled({ name: lastSegment(folder), path: folder, command: detected?.command ?? "", source: detected?.source ?? "" });
  }

  function choosePicked(c: Candidate): void {
    picker.value = null;
    openPrefilled({ name: c.name, path: c.path, command: c.command, note: c.note, source: c.source });
  }

  async function onDrop(paths: string[]): Promise<void> {
    dragging.value = false;
    if (paths.length > 1) {
      reportFailure("system", t("app.logDropMultiple"));
      return;
    }
    if (paths.length === 0) return;
    let isDir: boolean;
    try {
      isDir = await cmd.pathIsDir(paths[0]);
    } catch (e) {
      reportFailure("system", formatError(e));
      return;
    }
    if (isDir === true) await addFromFolder(paths[0]);
    else reportFailure("system", t("app.logDropNotDir"));
  }

  // Submits the dialog's form. Resolves with the error line to show, or null when done.
  async function submitDialog(form: DialogForm): Promise<string | null> {
    const d = dialog.value;
    if (!d) return null;
    const bad = validate(form);
    if (bad) return t(bad);
    const config = buildConfig(form, d.mode === "edit" ? d.editId : undefined);
    try {
      if (d.mode === "edit") await projects.update(config);
      else await projects.add(config);
    } catch (e) {
      return t("app.actionFailed", { action: t(d.mode === "edit" ? "dialog.save" : "dialog.add"), error: formatError(e) });
    }
    dialog.value = null;
    logs.system("system", "info", t(d.mode === "edit" ? "app.logUpdated" : "app.logAdded", { name: config.name }));
    return null;
  }

  // ---- view preferences ----

  function setViewForm(form: "card" | "list"): void {
    viewForm.value = form;
    writeStored("zorvik.viewForm", form);
  }

  function toggleSidebar(): void {
    sidebarShown.value = !sidebarShown.value;
    writeStored("zorvik.sidebar", sidebarShown.value ? "shown" : "hidden");
  }

  function chooseFilter(next: Filter): void {
    const same =
      next.group === filter.value.group && (next.group === "all" || (filter.value as { value: string }).value === next.value);
    batch(() => {
      filter.value = same ? { group: "all" } : next;
      domain.value = "projects";
      errorsOnly.value = false;
      toolDetail.value = null;
    });
    showDetail(null);
  }

  // ---- tools ----

  const visibleToolRows = computed(() => visibleTools(tools.tools.value, toolFilter.value, search.value));
  const updateCandidates = computed(() => updateAllCandidates(visibleToolRows.value, toolFilter.value, search.value));
  const updateBar = computed(() => updateAllBar(tools.updateAll.value, updateCandidates.value, tools.tools.value));
  // A finished run that no longer applies gives way to standby.
  effect(() => {
    if (updateBar.value.reset) tools.closeUpdateAll();
  });

  // A pop-up menu belongs to what it was drawn over: the domain, the open detail or else the
  // items shown with the search, filter and form that chose and laid them out, the language,
  // and whether a dialog covers the page. It closes when any of these changes, so none of its
  // items acts on a project or tool no longer beside it, stays above another view or keeps the
  // old language.
  const menuContext = computed(() => {
    const inProjects = domain.value === "projects";
    const open = inProjects ? detail.value?.id : toolDetail.value;
    let shown: string[] = [];
    if (!open) shown = inProjects ? visible.value.map((p) => p.config.id) : visibleToolRows.value.map((r) => r.tool.key);
    const covered = !!dialog.value || !!picker.value || !!attrSheet.value;
    return JSON.stringify([domain.value, detail.value?.id, toolDetail.value, locale.value, search.value, filter.value,
      errorsOnly.value, toolFilter.value, viewForm.value, sidebarShown.value, covered, shown]);
  });
  effect(() => {
    menuContext.value;
    menu.value = null;
  });

  // The settings window opens over this one. A menu here closes when this window loses the
  // keyboard focus (PopupMenu), but the window shell may leave the focus here: close it first.
  function openSettingsWindow(): void {
    menu.value = null;
    void cmd.openSettings().catch(() => {});
  }

  function chooseToolFilter(next: ToolFilter): void {
    batch(() => {
      toolFilter.value = toolFilter.value === next ? "all" : next;
      domain.value = "tools";
      detail.value = null;
    });
    showToolDetail(null);
  }

  async function startUpdateAll(candidates: UpdateCandidate[]): Promise<void> {
    const yes = await confirmDialog({
      title: t("cli.updateAllConfirmTitle", { n: candidates.length }),
      message: t("cli.updateAllConfirmBody", { names: candidates.map((c) => c.name).join(", ") }),
      okLabel: t("cli.updateAllButton"),
      cancelLabel: t("common.cancel"),
      kind: "info",
    }).catch(() => false);
    if (yes) await tools.runUpdateAll(candidates);
  }

  async function uninstallTool(row: ToolRow): Promise<void> {
    const yes = await confirmDialog({
      title: t("cli.uninstallTitle", { name: row.tool.name }),
      message: t("cli.uninstallBody", { name: row.tool.name, pkg: row.tool.package ?? row.tool.name }),
      okLabel: t("cli.uninstall"),
      cancelLabel: t("common.cancel"),
      kind: "error",
    }).catch(() => false);
    if (yes) await tools.act(row.tool.key, "uninstall");
  }

  async function removeTool(row: ToolRow): Promise<void> {
    const yes = await confirmDialog({
      title: t("cli.removeTitle", { name: row.tool.name }),
      message: t("cli.removeBody", { name: row.tool.name, path: row.tool.path }),
      okLabel: t("cli.removeConfirm"),
      cancelLabel: t("common.cancel"),
      kind: "warning",
    }).catch(() => false);
    if (yes) await tools.act(row.tool.key, "remove");
  }

  // A shell facility that may fail: the failure becomes an error toast.
  async function shellCall(work: () => Promise<unknown>): Promise<void> {
    try {
      await work();
    } catch (e) {
      toasts.push(formatError(e), "error");
    }
  }

  const kUserPatches: Record<string, CliUserPatch> = {
    pin: { pinned: true },
    unpin: { pinned: false },
    ignore: { ignored: true },
    unignore: { ignored: false },
    markAgent: { kind: "agent" },
    markTool: { kind: "tool" },
    clearKind: { clear_kind: true },
  };

  // What a choice of a tool's context menu or detail menu does.
  async function toolAction(choice: string, row: ToolRow): Promise<void> {
    const key = row.tool.key;
    const patch = kUserPatches[choice];
    if (patch) {
      await tools.setUser(key, patch);
      return;
    }
    switch (choice) {
      case "check":
        return tools.checkTool(key);
      case "update":
        await tools.act(key, "update");
        return;
      case "uninstall":
        return uninstallTool(row);
      case "remove":
        return removeTool(row);
      case "terminal":
        return shellCall(() => cmd.terminalOpen(toolFolder(row.tool)));
      case "reveal":
        return shellCall(() => revealItem(row.tool.path));
      case "copyPath":
        return shellCall(() => writeClipboard(row.tool.path));
      case "copyInstall":
        return shellCall(() => writeClipboard(row.tool.install_cmd ?? ""));
      case "registry": {
        const url = registryPage(row);
        if (url) return shellCall(() => openUrl(url));
      }
    }
  }

  // A project named by a tool's "used by": by id, else by name.
  function openProjectOf(ref: { id?: string; name: string }): void {
    const list = projects.snapshots.value;
    const p = list.find((x) => ref.id !== undefined && x.config.id === ref.id) ?? list.find((x) => x.config.name === ref.name);
    if (!p) return;
    setDomain("projects");
    showDetail({ id: p.config.id, tab: "info" });
  }

  async function start(): Promise<void> {
    logs.start();
    void tools.start();
    await projects.start();
    await logs.loadRecent(projects.snapshots.value.map((p) => p.config.id));
  }

  return {
    projects,
    logs,
    toasts,
    domain,
    filter,
    errorsOnly,
    search,
    selection,
    viewForm,
    sidebarShown,
    sidebarWidth,
    detail,
    dialog,
    picker,
    batchProgress,
    busy,
    menu,
    dragging,
    visible,
    errorCount,
    start,
    serviceAction,
    toggleRun,
    runBatch,
    deleteTargets,
    openProjectUrl,
    contextAction,
    detailMenuAction,
    showDetail,
    selectAllShown,
    openBlank,
    openEdit,
    addFromFolder,
    choosePicked,
    onDrop,
    submitDialog,
    setViewForm,
    toggleSidebar,
    chooseFilter,
    tools,
    toolFilter,
    toolSelection,
    toolDetail,
    attrSheet,
    visibleToolRows,
    updateCandidates,
    updateBar,
    setDomain,
    showToolDetail,
    chooseToolFilter,
    startUpdateAll,
    toolAction,
    openProjectOf,
    shellCall,
    openSettingsWindow,
  };
}

export type MainApp = ReturnType<typeof createMainApp>;
