import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createMainApp, type MainApp } from "./app_state";
import { emptyForm, type DialogForm } from "./dialog_logic";
import { locale } from "../shared/i18n";
import { installMockBridge, type MockBridge } from "../test/mock_bridge";
import { project } from "../test/fixtures";
import { storeEntries } from "../test/logs";
import type { ProjectView, ToolRow } from "../shared/types";
import { outdated, snapshot, toolRow } from "../test/tools";

let bridge: MockBridge;
let list: ProjectView[];
let app: MainApp;
let startedIds: string[] = [];

async function startWith(projects: ProjectView[], handlers: MockBridge["handlers"] = {}) {
  list = projects;
  startedIds = projects.map((p) => p.config.id);
  bridge = installMockBridge({
    list_projects: () => list,
    tail_logs: () => [],
    "plugin:dialog|message": () => "Ok",
    ...handlers,
  });
  app = createMainApp();
  await app.start();
}

// Every line of the projects the test started with and of the page itself.
const logLines = () => storeEntries(app.logs, ["system", ...startedIds]);
const errorLines = () => logLines().filter((e) => e.level === "error").map((e) => e.msg);
const form = (f: Partial<DialogForm>): DialogForm => ({ ...emptyForm(), ...f });

beforeEach(() => {
  locale.value = "en";
});
afterEach(() => {
  locale.value = "zh";
});

describe("service actions", () => {
  it("a failed start writes the action-failed line with the formatted error", async () => {
    await startWith([project("web")], {
      start_service: ({ id }) => {
        throw { code: "spawn_failed", detail: `no such dir for ${id}` };
      },
    });
    expect(await app.serviceAction("web", "start")).toBe(false);
    expect(bridge.callsOf("start_service")).toEqual([{ id: "web" }]);
    expect(errorLines()).toEqual(["Start failed: Failed to start: no such dir for web — check the path and command"]);
    expect(app.busy.value.size).toBe(0);
  });

  it("Space stops the running projects only and ends at the first failure with a toast", async () => {
    await startWith([project("a", "running"), project("b", "stopped"), project("c", "starting")], {
      stop_service: ({ id }) => {
        if (id === "a") throw { code: "not_running", detail: "service is not running" };
        return { status: "stopped", seq: 9 };
      },
    });
    await app.toggleRun(list);
    expect(bridge.callsOf("stop_service")).toEqual([{ id: "a" }]);
    expect(bridge.callsOf("start_service")).toEqual([]);
    expect(app.toasts.toasts.value.map((t) => [t.kind, t.text])).toEqual([["error", "Stop failed: Service is not running"]]);
  });
});

describe("context menu actions", () => {
  it("copies the targets' paths one per line and reports a failed terminal with a toast", async () => {
    await startWith([project("a"), project("b")], {
      "plugin:clipboard-manager|write_text": () => null,
      terminal_open: ({ dir }) => {
        throw { code: "dir_not_found", detail: dir };
      },
      start_service: () => ({ status: "starting", seq: 2 }),
    });
    await app.contextAction("copy", list[0], list);
    expect(bridge.callsOf("plugin:clipboard-manager|write_text")).toEqual([{ text: "/Users/dev/a\n/Users/dev/b" }]);
    await app.contextAction("start", list[0], list);
    expect(bridge.callsOf("start_service")).toEqual([{ id: "a" }, { id: "b" }]);
    await app.contextAction("terminal", list[1], list);
    const text = "Open in Terminal failed: Directory does not exist: /Users/dev/b";
    expect(errorLines()).toEqual([text]);
    expect(app.toasts.toasts.value.map((t) => t.text)).toEqual([text]);
  });
});

describe("batch actions", () => {
  it("stop all with nothing running only shows the toast", async () => {
    await startWith([project("a", "stopped")]);
    await app.runBatch("stop");
    expect(bridge.calls.map((c) => c.command)).not.toContain("plugin:dialog|message");
    expect(app.toasts.toasts.value.map((t) => t.text)).toEqual(["No projects are running"]);
  });

  it("stop all asks first, naming the running projects, and stops nothing when refused", async () => {
    await startWith([project("a", "running", { name: "Alpha" }), project("b", "starting", { name: "Beta" })], {
      "plugin:dialog|message": () => "Cancel",
    });
    await app.runBatch("stop");
    expect(bridge.callsOf("plugin:dialog|message")[0]).toMatchObject({
      title: "Stop all 2 running projects?",
      message: "About to stop: Alpha、Beta. Unsaved data may be lost.",
    });
    expect(bridge.callsOf("stop_service")).toEqual([]);
  });

  it("start all handles the targets in turn and counts failures into one line", async () => {
    await startWith([project("a", "stopped"), project("b", "running"), project("c", "error")], {
      start_service: ({ id }) => {
        if (id === "c") throw { code: "spawn_failed", detail: "x" };
        return { status: "starting", seq: 2 };
      },
    });
    await app.runBatch("start");
    expect(bridge.callsOf("start_service")).toEqual([{ id: "a" }, { id: "c" }]);
    expect(app.batchProgress.value).toBeNull();
    expect(errorLines()).toEqual(["Start 1/2 projects"]);
    expect(app.toasts.toasts.value.map((t) => [t.kind, t.text])).toEqual([["error", "Start 1/2 projects"]]);
  });
});

describe("delete", () => {
  it("asks, removes each target, closes its open detail and clears the selection", async () => {
    await startWith([project("a"), project("b"), project("c")], {
      remove_project: ({ id }) => {
        if (id === "b") throw { code: "project_not_found", detail: "b" };
        return null;
      },
    });
    app.detail.value = { id: "a", tab: "info" };
    app.selection.value = { ids: ["a", "b"], anchor: "a", focused: "a" };
    await app.deleteTargets(list.slice(0, 2));
    expect(bridge.callsOf("plugin:dialog|message")[0]).toMatchObject({ title: "Delete", message: expect.stringContaining("Delete 2 projects?") });
    expect(bridge.callsOf("remove_project")).toEqual([{ id: "a" }, { id: "b" }]);
    expect(app.projects.snapshots.value.map((p) => p.config.id)).toEqual(["b", "c"]);
    expect(app.detail.value).toBeNull();
    expect(app.selection.value.ids).toEqual([]);
    expect(errorLines()).toEqual(["Remove failed: Project not found: b"]);
  });
});

describe("add and edit dialog", () => {
  it("adds the configuration, closes and logs; the engine chooses the id", async () => {
    await startWith([], {
      add_project: ({ config }) => {
        list = [project("f00d", "stopped", config as never)];
        return "f00d";
      },
    });
    app.openBlank();
    const err = await app.submitDialog(form({ name: "Web", path: "~/web", command: "npm run dev", openWith: "none" }));
    expect(err).toBeNull();
    expect(bridge.callsOf("add_project")).toEqual([
      { config: { name: "Web", path: "~/web", command: "npm run dev", env: {}, restart: "never", no_ui: true } },
    ]);
    expect(app.dialog.value).toBeNull();
    expect(app.projects.snapshots.value.map((p) => p.config.id)).toEqual(["f00d"]);
    expect(logLines().at(-1)!.msg).toBe('Added project "Web"');
  });

  it("edits with the project's id and keeps the dialog open on failure", async () => {
    await startWith([project("web", "running", { name: "Web", url: "http://localhost:1", url_auto: true })], {
      update_project: () => {
        throw { code: "spawn_failed", detail: "project name must not be empty" };
      },
    });
    app.openEdit(list[0]);
    const d = app.dialog.value!;
    expect([d.mode, d.focus, d.initial.openWith]).toEqual(["edit", "name", "auto"]);
    const err = await app.submitDialog({ ...d.initial, command: "pnpm dev" });
    expect(bridge.callsOf("update_project")[0].config).toMatchObject({
      id: "web",
      command: "pnpm dev",
      url: "http://localhost:1",
      url_auto: true,
    });
    expect(err).toBe("Save failed: Failed to start: project name must not be empty — check the path and command");
    expect(app.dialog.value).not.toBeNull();
  });

  it("refuses a bad URL without calling the program", async () => {
    await startWith([]);
    app.openBlank();
    const err = await app.submitDialog(form({ name: "a", path: "/srv/a", command: "x", openWith: "url", url: "localhost:3000" }));
    expect(err).toBe("URL must start with http:// or https://");
    expect(bridge.callsOf("add_project")).toEqual([]);
  });
});

describe("adding from a folder", () => {
  it("opens the dialog prefilled with the detected command", async () => {
    await startWith([], {
      detect_project_command: () => ({ command: "npm run dev", source: "package.json", dir: "." }),
    });
    await app.addFromFolder("/Users/a/shop");
    expect(app.dialog.value).toMatchObject({
      mode: "add",
      source: "package.json",
      initial: { name: "shop", path: "/Users/a/shop", command: "npm run dev" },
    });
    expect(bridge.callsOf("detect_subprojects")).toEqual([]);
  });

  it("offers the sub-projects when the folder has no command; choosing one prefills the dialog", async () => {
    await startWith([], {
      detect_project_command: () => null,
      detect_subprojects: () => [
        { command: "cargo run", source: "Cargo.toml", dir: "api" },
        { command: "npm run dev", source: "package.json", dir: "web", note: "Vite" },
      ],
    });
    await app.addFromFolder("/srv/mono");
    expect(app.picker.value).toEqual([
      { path: "/srv/mono/api", name: "api", command: "cargo run", source: "Cargo.toml", note: "" },
      { path: "/srv/mono/web", name: "web", command: "npm run dev", source: "package.json", note: "Vite" },
    ]);
    app.choosePicked(app.picker.value![1]);
    expect(app.picker.value).toBeNull();
    expect(app.dialog.value!.initial).toMatchObject({ name: "web", path: "/srv/mono/web", command: "npm run dev", note: "Vite" });
  });

  it("says why detection failed and still opens the dialog for the folder", async () => {
    await startWith([], {
      detect_project_command: () => {
        throw "Command detect_project_command not found";
      },
      detect_subprojects: () => {
        throw { code: "internal", detail: "disk gone" };
      },
    });
    await app.addFromFolder("/srv/empty");
    expect(app.dialog.value!.initial).toMatchObject({ name: "empty", path: "/srv/empty", command: "" });
    expect(app.dialog.value!.source).toBe("");
    expect(errorLines()).toEqual(["Command detect_project_command not found", "disk gone"]);
  });

  it("says why a dropped path could not be checked instead of calling it no folder", async () => {
    await startWith([], {
      path_is_dir: () => {
        throw "Command path_is_dir not found";
      },
    });
    await app.onDrop(["/srv/dir"]);
    expect(app.dialog.value).toBeNull();
    expect(errorLines()).toEqual(["Command path_is_dir not found"]);
  });

  it("refuses two dropped folders and a dropped file", async () => {
    await startWith([], { path_is_dir: ({ path }) => path === "/srv/dir", detect_project_command: () => null, detect_subprojects: () => [] });
    await app.onDrop(["/srv/a", "/srv/b"]);
    expect(bridge.callsOf("path_is_dir")).toEqual([]);
    await app.onDrop(["/srv/file.txt"]);
    expect(app.dialog.value).toBeNull();
    expect(errorLines()).toEqual(["Only one project folder at a time", "Please drop a project folder"]);
    await app.onDrop(["/srv/dir"]);
    expect(app.dialog.value!.initial.path).toBe("/srv/dir");
  });
});

describe("tools", () => {
  const snap = (seq: number, tools: ToolRow[]) => snapshot(seq, tools);

  it("uninstall asks first (error style, with the package), and runs only on yes", async () => {
    let answer: unknown = "Ok";
    await startWith([], {
      cli_snapshot: () => snap(1, [toolRow("gh", {}, { package: "gh-cli" })]),
      "plugin:dialog|message": () => answer,
      cli_run_action: () => null,
    });
    const gh = app.tools.byKey("gh")!;
    await app.toolAction("uninstall", gh);
    expect(bridge.callsOf("plugin:dialog|message")[0]).toMatchObject({
      title: "Uninstall gh?",
      message: "This removes gh with its package manager (package gh-cli).",
      kind: "error",
      buttons: { OkCancelCustom: ["Uninstall", "Cancel"] },
    });
    expect(bridge.callsOf("cli_run_action")).toEqual([{ key: "gh", action: "uninstall" }]);
    answer = "Cancel";
    await app.toolAction("remove", gh);
    expect(bridge.callsOf("plugin:dialog|message")[1]).toMatchObject({ title: "Move gh to the Trash?", kind: "warning" });
    expect(bridge.callsOf("cli_run_action")).toHaveLength(1);
  });

  it.each([
    ["pin", { pinned: true }],
    ["unpin", { pinned: false }],
    ["ignore", { ignored: true }],
    ["unignore", { ignored: false }],
    ["markAgent", { kind: "agent" }],
    ["markTool", { kind: "tool" }],
    ["clearKind", { clear_kind: true }],
  ])("menu choice %s sends its patch", async (choice, patch) => {
    await startWith([], { cli_snapshot: () => snap(1, [toolRow("gh")]), cli_set_user: () => null });
    await app.toolAction(choice, app.tools.byKey("gh")!);
    expect(bridge.callsOf("cli_set_user")).toEqual([{ key: "gh", patch }]);
  });

  it("opens a terminal in the tool's folder; a failure is an error toast", async () => {
    await startWith([], {
      cli_snapshot: () => snap(1, [toolRow("rg", {}, { path: "/home/u/.cargo/bin/rg" })]),
      terminal_open: () => Promise.reject({ code: "open_terminal_timeout", detail: "" }),
    });
    await app.toolAction("terminal", app.tools.byKey("rg")!);
    expect(bridge.callsOf("terminal_open")).toEqual([{ dir: "/home/u/.cargo/bin" }]);
    expect(app.toasts.toasts.value.map((t) => t.text)).toEqual(["Timed out opening the terminal"]);
  });

  it("switching domains closes the other domain's detail; choosing a tool filter again returns to all", async () => {
    await startWith([project("web")], { cli_snapshot: () => snap(1, [toolRow("gh")]), cli_action_log: () => null });
    app.showDetail({ id: "web", tab: "info" });
    app.chooseToolFilter("updatable");
    expect([app.domain.value, app.detail.value, app.toolFilter.value]).toEqual(["tools", null, "updatable"]);
    app.showToolDetail("gh");
    app.chooseToolFilter("updatable");
    expect([app.toolDetail.value, app.toolFilter.value]).toEqual([null, "all"]);
    app.showToolDetail("gh");
    app.setDomain("projects");
    expect(app.toolDetail.value).toBeNull();
    app.setDomain("tools");
    app.showToolDetail("gh");
    app.showDetail({ id: "web", tab: "logs" });
    expect(app.toolDetail.value).toBeNull();
  });

  it("a finished run with a failure returns to standby once that tool needs no update", async () => {
    let rows = [outdated("a"), outdated("b"), outdated("c")];
    let seq = 1;
    await startWith([], {
      cli_snapshot: () => snap(++seq, rows),
      cli_run_action: ({ key }) => (key === "b" ? Promise.reject({ code: "command_exit_code", detail: "exit 1" }) : null),
    });
    app.chooseToolFilter("updatable");
    expect(app.updateBar.value.mode).toBe("standby");
    rows = [toolRow("a"), outdated("b"), toolRow("c")];
    await app.tools.runUpdateAll(app.updateCandidates.value);
    expect(app.updateBar.value.mode).toBe("partial");
    // b got updated elsewhere: its failure is dropped, and with one candidate left the bar hides
    rows = [toolRow("a"), toolRow("b"), toolRow("c")];
    await app.tools.refresh();
    expect(app.updateBar.value.mode).toBe("hidden");
    expect(app.tools.updateAll.value).toEqual({ phase: "idle" });
  });
});
