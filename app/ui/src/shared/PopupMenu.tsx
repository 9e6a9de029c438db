// A pop-up menu at a point: items and separators; choosing an item calls back with its id.
// Opening a new one replaces the previous one; a press outside or Escape closes it.
import { useEffect, useRef } from "preact/hooks";

export interface MenuItem {
  id: string;
  label: string;
  disabled?: boolean;
  accel?: string;
}
export type MenuEntry = MenuItem | "separator";

export function PopupMenu(props: { x: number; y: number; entries: MenuEntry[]; onChoose: (id: string) => void; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) props.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        props.onClose();
      }
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    ref.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [props.entries]);

  const left = Math.max(4, Math.min(props.x, window.innerWidth - 200));
  return (
    <div class="zv-menu" role="menu" ref={ref} style={{ left: `${left}px`, top: `${props.y}px` }} data-testid="popup-menu">
      {props.entries.map((e) =>
        e === "separator" ? (
          <div class="zv-menu-sep" role="separator" />
        ) : (
          <button
            type="button"
            role="menuitem"
            class="zv-menu-item"
            disabled={e.disabled}
            data-id={e.id}
            onClick={() => {
              props.onClose();
              props.onChoose(e.id);
            }}
          >
            <span>{e.label}</span>
            {e.accel && <span class="zv-menu-accel">{e.accel}</span>}
          </button>
        ),
      )}
    </div>
  );
}
