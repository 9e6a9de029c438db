// A segmented control: option buttons with a sliding thumb under the chosen one. Used as a
// tab list; Left/Right move to the previous/next option with wrap-around and choose it.
import { useLayoutEffect, useRef, useState } from "preact/hooks";

export interface SegOption<T extends string> {
  value: T;
  label: string;
}

export function SegGroup<T extends string>(props: {
  options: SegOption<T>[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
  testId?: string;
}) {
  const root = useRef<HTMLDivElement>(null);
  const [thumb, setThumb] = useState({ left: 0, width: 0 });
  const index = Math.max(0, props.options.findIndex((o) => o.value === props.value));

  useLayoutEffect(() => {
    const el = root.current;
    if (!el) return;
    const measure = () => {
      const button = el.querySelectorAll<HTMLButtonElement>("button")[index];
      if (button) setThumb({ left: button.offsetLeft, width: button.offsetWidth });
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [index, props.options.length]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const n = props.options.length;
    const next = (index + (e.key === "ArrowRight" ? 1 : n - 1)) % n;
    props.onChange(props.options[next].value);
    root.current?.querySelectorAll<HTMLButtonElement>("button")[next]?.focus();
  };

  return (
    <div class="zv-seg" role="tablist" aria-label={props.label} ref={root} onKeyDown={onKeyDown} data-testid={props.testId}>
      <span class="zv-seg-thumb" style={{ left: `${thumb.left}px`, width: `${thumb.width}px` }} />
      {props.options.map((o, i) => (
        <button
          type="button"
          role="tab"
          aria-selected={i === index}
          tabIndex={i === index ? 0 : -1}
          class={i === index ? "zv-seg-opt is-on" : "zv-seg-opt"}
          onClick={() => props.onChange(o.value)}
          data-value={o.value}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
