import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { createClockTexts, type ClockText } from "./clock_texts";

// Frames run only when the test says so; each runs what was asked for before it.
function frames() {
  let asked: (() => void)[] = [];
  return {
    next: (fn: () => void) => void asked.push(fn),
    run() {
      const now = asked;
      asked = [];
      for (const fn of now) fn();
    },
    get waiting() {
      return asked.length;
    },
  };
}

const times = (texts: ClockText[]) => texts.map((t) => t.time.value);

describe("clock texts", () => {
  it.each([
    [0, 0],
    [1, 1],
    [8, 1],
    [9, 2],
    [20, 3],
  ])("%d texts take a tick in %d frames, at most 8 a frame and in order", (count, frameCount) => {
    const clock = signal(1000);
    const f = frames();
    const clockTexts = createClockTexts(clock, f.next);
    const texts = Array.from({ length: count }, () => clockTexts.add());
    expect(times(texts).every((t) => t === 1000)).toBe(true);

    clock.value = 2000;
    expect(times(texts).every((t) => t === 1000)).toBe(true); // nothing before a frame
    let given = 0;
    for (let frame = 1; frame <= frameCount; ++frame) {
      f.run();
      const now = times(texts).filter((t) => t === 2000).length;
      expect(now - given).toBeLessThanOrEqual(8);
      expect(times(texts).slice(0, now).every((t) => t === 2000)).toBe(true);
      given = now;
    }
    expect(given).toBe(count);
    expect(f.waiting).toBe(0);
  });

  it("a tick during a round starts the round again with the newest time", () => {
    const clock = signal(1000);
    const f = frames();
    const clockTexts = createClockTexts(clock, f.next);
    const texts = Array.from({ length: 12 }, () => clockTexts.add());
    clock.value = 2000;
    f.run();
    clock.value = 3000;
    f.run();
    f.run();
    expect(times(texts)).toEqual(Array(12).fill(3000));
    expect(f.waiting).toBe(0);
  });

  it("a text out of view skips ticks and takes the time when it comes into view", () => {
    const clock = signal(1000);
    const f = frames();
    const clockTexts = createClockTexts(clock, f.next);
    const [seen, hidden, removed] = [clockTexts.add(), clockTexts.add(), clockTexts.add()];
    clockTexts.setInView(hidden, false);
    clockTexts.remove(removed);
    clock.value = 2000;
    f.run();
    expect(times([seen, hidden, removed])).toEqual([2000, 1000, 1000]);
    expect(f.waiting).toBe(0);
    clockTexts.setInView(hidden, true);
    expect(hidden.time.value).toBe(2000);
    clockTexts.setInView(removed, true);
    expect(removed.time.value).toBe(1000);
  });

  it("without frames every text takes a tick at once", () => {
    const clock = signal(1000);
    const clockTexts = createClockTexts(clock, null);
    const texts = Array.from({ length: 20 }, () => clockTexts.add());
    clock.value = 2000;
    expect(times(texts)).toEqual(Array(20).fill(2000));
  });
});
