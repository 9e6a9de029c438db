import { effect } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { now } from "../../shared/format";
import { t } from "../../shared/i18n";
import { relativeDate } from "../tools_logic";
import { relText } from "./ToolBits";

describe("relative dates", () => {
  it("a view of a date is drawn again when its text changes, not on every clock tick", () => {
    const kDay = 24 * 3600 * 1000;
    const installed = Date.UTC(2026, 2, 1, 12);
    now.value = installed + 3600 * 1000;
    const seen: string[] = [];
    const stop = effect(() => void seen.push(relText(installed)));
    for (let s = 1; s <= 120; ++s) now.value += 1000;  // two minutes of ticks
    now.value = installed + kDay + 1000;
    now.value += 1000;
    now.value = installed + 3 * kDay;
    stop();
    const text = (at: number) => {
      const r = relativeDate(installed, at);
      return t(r.key, r.params);
    };
    expect(seen).toEqual([text(installed), text(installed + kDay), text(installed + 3 * kDay)]);
    expect(new Set(seen).size).toBe(3);
    expect(relText(undefined)).toBe("—");
  });
});
