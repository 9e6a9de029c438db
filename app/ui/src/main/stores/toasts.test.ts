import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createToastStore } from "./toasts";

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keep the newest four", () => {
    const store = createToastStore();
    for (let i = 1; i <= 5; i++) store.push(`t${i}`);
    expect(store.toasts.value.map((t) => [t.id, t.text])).toEqual([
      [2, "t2"],
      [3, "t3"],
      [4, "t4"],
      [5, "t5"],
    ]);
  });

  it("go away after 3.2 s, errors after 5 s, or at once when dismissed", () => {
    const store = createToastStore();
    const info = store.push("info");
    store.push("bad", "error");
    const third = store.push("third");
    store.dismiss(third);
    expect(store.toasts.value.map((t) => t.text)).toEqual(["info", "bad"]);
    vi.advanceTimersByTime(3200);
    expect(store.toasts.value.map((t) => t.text)).toEqual(["bad"]);
    vi.advanceTimersByTime(1800);
    expect(store.toasts.value).toEqual([]);
    expect(info).toBe(1);
  });
});
