// Texts that follow the clock (the uptimes) take each tick a few at a time, one group per
// frame. WebKit's software painter repaints the bounding box of everything that changed in a
// frame once more than ten separate areas changed: twenty uptimes that tick together repaint
// most of the window every second, where groups of eight repaint only the texts. A text out
// of view skips the ticks and takes the time when it comes into view.
import { signal, type ReadonlySignal, type Signal } from "@preact/signals";

export const kTextsPerFrame = 8;

export interface ClockText {
  // The clock time the text shows.
  readonly time: Signal<number>;
}

export interface ClockTexts {
  add(): ClockText;
  remove(text: ClockText): void;
  // Whether the text is in view; one that comes into view takes the time at once.
  setInView(text: ClockText, inView: boolean): void;
}

// `nextFrame` runs a function before a later frame (each call a frame after the call that
// asked for it); null where there are no frames, and every text then takes a tick at once.
export function createClockTexts(
  clock: ReadonlySignal<number>,
  nextFrame: ((fn: () => void) => void) | null,
  perFrame = kTextsPerFrame,
): ClockTexts {
  const inView = new Map<ClockText, boolean>();  // every text added and not removed
  let waiting: ClockText[] = [];  // texts still to take the newest tick, in order
  let next = 0;
  let stepping = false;

  const give = (text: ClockText) => (text.time.value = clock.peek());
  // False for a text removed, out of view or showing the newest tick already.
  const behind = (text: ClockText) => inView.get(text) === true && text.time.peek() !== clock.peek();
  // Gives up to `count` texts the newest tick; true while some are still waiting.
  const giveSome = (count: number) => {
    for (let given = 0; next < waiting.length && given < count; ++next) {
      if (!behind(waiting[next])) continue;
      give(waiting[next]);
      ++given;
    }
    while (next < waiting.length && !behind(waiting[next])) ++next;
    return next < waiting.length;
  };
  const step = () => {
    stepping = giveSome(perFrame);
    if (stepping) nextFrame!(step);
  };
  clock.subscribe(() => {
    waiting = [...inView.keys()];
    next = 0;
    if (!nextFrame) giveSome(Infinity);
    else if (!stepping && waiting.length > 0) {
      stepping = true;
      nextFrame(step);
    }
  });

  return {
    add() {
      const text = { time: signal(clock.peek()) };
      inView.set(text, true);
      return text;
    },
    remove(text) {
      inView.delete(text);
    },
    setInView(text, seen) {
      if (!inView.has(text)) return;
      inView.set(text, seen);
      if (behind(text)) give(text);
    },
  };
}
