// Values that follow the clock. Each is a computed signal, so only what changes is drawn
// again: the uptime's text node every second, a card or badge only when its booting state
// flips, not on every tick.
import { useComputed, useSignal } from "@preact/signals";
import { useEffect, useMemo, useRef } from "preact/hooks";
import { now, uptime } from "../../shared/format";
import type { ProjectView } from "../../shared/types";
import { createClockTexts, type ClockText } from "../clock_texts";
import { isBooting } from "../view";

const clockTexts = createClockTexts(
  now,
  typeof requestAnimationFrame === "function" ? (fn) => void requestAnimationFrame(() => fn()) : null,
);

// One observer tells every uptime whether it is in view.
let viewWatch: IntersectionObserver | undefined;
const watched = new WeakMap<Element, ClockText>();
function watchView(el: Element, text: ClockText): () => void {
  if (typeof IntersectionObserver === "undefined") return () => {};
  viewWatch ??= new IntersectionObserver((entries) => {
    for (const e of entries) {
      const t = watched.get(e.target);
      if (t) clockTexts.setInView(t, e.isIntersecting);
    }
  });
  watched.set(el, text);
  viewWatch.observe(el);
  return () => {
    viewWatch?.unobserve(el);
    watched.delete(el);
  };
}

// The ticking text is laid out of the flow, over a hidden copy with every digit a zero that
// gives the box its width (digits are tabular, so both are equally wide). The copy changes
// only when the text's shape does; a text in the flow that changes every second made WebKit
// repaint far more than the text itself.
export function Uptime(props: { startedAtMs: number }) {
  const started = useSignal(props.startedAtMs);
  started.value = props.startedAtMs;
  const box = useRef<HTMLSpanElement>(null);
  const clock = useMemo(() => clockTexts.add(), []);
  useEffect(() => {
    const unwatch = box.current ? watchView(box.current, clock) : () => {};
    return () => {
      unwatch();
      clockTexts.remove(clock);
    };
  }, [clock]);
  const text = useComputed(() => uptime(started.value, clock.time.value));
  const shape = useComputed(() => text.value.replace(/[0-9]/g, "0"));
  return (
    <span class="zv-tick" ref={box}>
      <span class="zv-tick-shape" aria-hidden="true">{shape}</span>
      <span class="zv-tick-text">{text}</span>
    </span>
  );
}

// Whether the project shows the booting look now.
export function useBooting(p: ProjectView): boolean {
  const project = useSignal(p);
  project.value = p;
  return useComputed(() => isBooting(project.value, now.value)).value;
}
