import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { fitPath, shortPath } from "../../shared/format";

let measureContext: CanvasRenderingContext2D | null | undefined;

// A project's path fitted to the room its element has: shortened once, at the front and by
// whole segments where it can, so that the end of the path (the project's folder) always
// shows and the element never clips the text a second time. The element's width must come
// from its container, not from its text. `max` limits the text in characters before the width
// does (none by default).
export function FittedPath(props: { path: string; class: string; max?: number }) {
  const max = props.max ?? Infinity;
  const el = useRef<HTMLSpanElement>(null);
  const [text, setText] = useState(() => shortPath(props.path, max));
  useLayoutEffect(() => {
    const span = el.current;
    if (!span) return;
    const fit = () => {
      measureContext ??= document.createElement("canvas").getContext("2d");
      const width = span.getBoundingClientRect().width;
      if (!measureContext || width <= 0) return;
      const cs = getComputedStyle(span);
      measureContext.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      // Layout and canvas may round a text's width differently: keep half a pixel spare.
      setText(fitPath(props.path, (t) => measureContext!.measureText(t).width <= width - 0.5, max));
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(fit);
    ro.observe(span);
    return () => ro.disconnect();
  }, [props.path, max]);
  return (
    <span ref={el} class={props.class} title={props.path}>
      {text}
    </span>
  );
}
