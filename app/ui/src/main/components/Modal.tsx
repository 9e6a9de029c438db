// A modal panel that keeps keyboard focus inside while it is the topmost one: Tab and
// Shift+Tab wrap, Escape closes it, and focus goes back where it was on closing. A press on
// the overlay closes it only when asked (`closeOnOverlay`), so a stray click loses nothing typed.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

const stack: HTMLElement[] = [];
const kFocusable = "button:not(:disabled), input:not(:disabled), textarea:not(:disabled), select:not(:disabled), [tabindex]";

// WebKitGTK reports Shift+Tab with the key "Unidentified" (GTK sends it as ISO_Left_Tab);
// its code is "Tab" there as everywhere.
export const isTabKey = (e: KeyboardEvent) => e.key === "Tab" || e.code === "Tab";

// What Tab reaches inside a panel, in order: shown, enabled, not taken out of the tab order.
const tabStops = (el: HTMLElement) =>
  [...el.querySelectorAll<HTMLElement>(kFocusable)].filter((x) => x.tabIndex >= 0 && x.offsetParent !== null);

export function Modal(props: {
  onClose: () => void;
  width?: number;
  label: string;
  testId?: string;
  closeOnOverlay?: boolean;
  children: ComponentChildren;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;

  useEffect(() => {
    const el = panel.current!;
    const before = document.activeElement as HTMLElement | null;
    stack.push(el);
    const onKey = (e: KeyboardEvent) => {
      if (stack[stack.length - 1] !== el) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose.current();
      } else if (isTabKey(e)) {
        const items = tabStops(el);
        if (items.length === 0) return;
        const first = items[0];
        const last = items[items.length - 1];
        if (e.shiftKey && (document.activeElement === first || !el.contains(document.activeElement))) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && (document.activeElement === last || !el.contains(document.activeElement))) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      stack.splice(stack.indexOf(el), 1);
      before?.focus?.();
    };
  }, []);

  return (
    <div class="zv-overlay" onPointerDown={(e) => {
      if (props.closeOnOverlay && e.target === e.currentTarget) props.onClose();
    }}>
      <div
        class="zv-modal"
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        ref={panel}
        style={{ width: `${props.width ?? 480}px` }}
        data-testid={props.testId}
      >
        {props.children}
      </div>
    </div>
  );
}

export const modalOpen = () => stack.length > 0;
