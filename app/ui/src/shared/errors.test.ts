import { describe, expect, it } from "vitest";
import { camelCase, failText, formatError } from "./errors";
import type { Locale } from "./i18n";
import type { ServiceStatus } from "./types";

describe("formatError", () => {
  const cases: [string, unknown, Locale, string][] = [
    ["known code with detail", { code: "project_not_found", detail: "web" }, "en", "Project not found: web"],
    ["known code in Chinese", { code: "project_not_found", detail: "web" }, "zh", "项目不存在：web"],
    ["unknown code, empty detail", { code: "weird_failure", detail: "" }, "en", "weird_failure"],
    ["unknown code, detail", { code: "weird_failure", detail: "boom" }, "en", "boom"],
    ["internal shows detail alone", { code: "internal", detail: "disk full" }, "en", "disk full"],
    ["missing detail", { code: "io_error" }, "en", "IO error: "],
    ["spawn failed", { code: "spawn_failed", detail: "project name must not be empty" }, "en",
      "Failed to start: project name must not be empty — check the path and command"],
    ["hint in English", { code: "command_exit_code", detail: "exit 1", hint: "github_rate_limit" }, "en",
      "Command failed (exit 1) — Likely cause: GitHub's rate limit is temporarily exhausted (common on shared networks) — try again shortly; if it persists, configure a proxy in Settings → Network"],
    ["hint in Chinese", { code: "command_timeout", detail: "30s", hint: "resolve_failed" }, "zh",
      "命令执行超时（30s）——可能原因：网址解析失败——检查网络是否连通，或到 设置 → 网络 配置代理后重试"],
    ["unknown hint is left out", { code: "already_running", detail: "x", hint: "no_such_hint" }, "en", "Service is already running"],
    ["plain string unchanged", "command tail_logs missing required key n", "en", "command tail_logs missing required key n"],
    ["other values as text", 42, "en", "42"],
  ];
  it.each(cases)("%s", (_, err, lang, want) => {
    expect(formatError(err, lang)).toBe(want);
  });

  it("camel-cases snake codes", () => {
    expect(camelCase("project_not_found")).toBe("projectNotFound");
    expect(camelCase("internal")).toBe("internal");
  });
});

describe("failText", () => {
  const s = (extra: Partial<ServiceStatus>): ServiceStatus => ({ status: "error", seq: 3, ...extra });
  it.each([
    ["message only", s({ message: "exit code 2" }), false, "en", "exit code 2"],
    ["nothing", s({}), false, "en", ""],
    ["crash loop with message", s({ fail_reason: { crash_loop: { attempts: 6 } }, message: "exit code 1" }), false, "en",
      "Crashed 6 times in quick succession — auto-restart gave up (exit code 1)"],
    ["crash loop in Chinese", s({ fail_reason: { crash_loop: { attempts: 6 } }, message: "exit code 1" }), false, "zh",
      "连续快速崩溃 6 次，已停止自动重启（exit code 1）"],
    ["named reason, bare", s({ fail_reason: "port_in_use", message: "EADDRINUSE" }), true, "en",
      "Port is already in use — another instance may be running"],
    ["named reason without message", s({ fail_reason: "permission_denied" }), false, "zh", "权限不足，检查文件是否可执行（chmod +x）"],
  ] as const)("%s", (_, status, bare, lang, want) => {
    expect(failText(status, bare, lang)).toBe(want);
  });
});
