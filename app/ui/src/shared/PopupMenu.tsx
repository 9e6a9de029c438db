// A pop-up menu at a point: items and separators; choosing an item calls back with its id.
// Opening a new one replaces the previous one; a press outside, Escape or the window losing the
// keyboard focus (another window came over it) closes it. The element it was opened from gets
// the focus back when the menu closes while holding it.
import { useLayoutEffect, useRef } from "preact/hooks";

export interface MenuItem {
  id: string;
  label: string;
  disabled?: boolean;
  accel?: string;
}
export type MenuEntry = MenuItem | "separator";

export function PopupMenu(props: {
  x: number;
  y: number;
  entries: MenuEntry[];
  opener: HTMLElement | null;
  onChoose: (id: string) => void;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  // The menu holds the focus while it is inside, or nowhere (its focused item is gone).
  const giveFocusBack = () => {
    const active = document.activeElement;
    const held = !active || active === document.body || !!ref.current?.contains(active);
    if (held && props.opener?.isConnected) props.opener.focus();
  };

  // A layout effect: its clean-up runs as the menu leaves the page, not after the next paint,
  // so the focus is back before the next key arrives.
  useLayoutEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) props.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        props.onClose();
      }
    };
    const onBlur = () => props.onClose();
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    ref.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
      giveFocusBack();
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
              // Before the choice acts: what it opens (a confirmation, a dialog) hands the
              // focus back to the opener in turn, not to an item of a closed menu.
              giveFocusBack();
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
