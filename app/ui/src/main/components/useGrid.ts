// Selection by pointer and keyboard over a gallery or list of items with ids: Cmd/Ctrl+click
// toggles, Shift+click selects a range, a plain click or Enter opens, arrows move by the grid's
// columns, entering by keyboard selects the focused or first item. Cmd/Ctrl+A is the window's
// (App): it selects all wherever the focus is outside a text field.
import type { Signal } from "@preact/signals";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { arrowSelect, clickSelect, emptySelection, type Selection } from "../view";

export const cmdKey = (e: KeyboardEvent | MouseEvent) => e.metaKey || e.ctrlKey;

export function useGrid(opts: {
  ids: string[];
  selection: Signal<Selection>;
  listForm: boolean;
  open: (id: string) => void;
  // Further keys of the view, with the selected ids (or the focused one); true when handled.
  extraKey?: (e: KeyboardEvent, targets: string[]) => boolean;
}) {
  const { ids, selection, listForm } = opts;
  const grid = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(3);
  const sel = selection.value;
  // A view may leave the grid out while it has nothing to show: measure again once it is back.
  const hasItems = ids.length > 0;

  useLayoutEffect(() => {
    const el = grid.current;
    if (!el || listForm) return;
    const measure = () => {
      const w = el.clientWidth;
      setColumns(w >= 720 ? 3 : w >= 460 ? 2 : 1);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [listForm, hasItems]);

  const focusItem = (id: string | null) => {
    if (!id) return;
    requestAnimationFrame(() => grid.current?.querySelector<HTMLElement>(`[data-id="${CSS.escape(id)}"]`)?.focus());
  };

  // A new focused item while nothing holds the focus (the item that had it was just deleted)
  // takes it, so that the keys go on acting on the view.
  const lastFocused = useRef(sel.focused);
  useLayoutEffect(() => {
    if (lastFocused.current === sel.focused) return;
    lastFocused.current = sel.focused;
    const active = document.activeElement;
    if (!active || active === document.body) focusItem(sel.focused);
  }, [sel.focused]);

  const onItemClick = (id: string) => (e: MouseEvent) => {
    const r = clickSelect(sel, ids, id, { toggle: cmdKey(e), range: e.shiftKey });
    if (r === "open") opts.open(id);
    else selection.value = r;
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.target as HTMLElement).closest("input, textarea, button")) return;
    const focused = sel.focused !== null && ids.includes(sel.focused) ? sel.focused : null;
    if (e.key.startsWith("Arrow")) {
      e.preventDefault();
      const next = arrowSelect(sel, ids, e.key as "ArrowUp", columns, listForm);
      selection.value = next;
      focusItem(next.focused);
    } else if (e.key === "Enter" && focused) {
      e.preventDefault();
      opts.open(focused);
    } else if (opts.extraKey) {
      const selected = ids.filter((id) => sel.ids.includes(id));
      const targets = selected.length > 0 ? selected : focused ? [focused] : [];
      if (opts.extraKey(e, targets)) e.preventDefault();
    }
  };

  const onFocus = (e: FocusEvent) => {
    if (e.target !== grid.current || sel.ids.length > 0 || ids.length === 0) return;
    const id = sel.focused && ids.includes(sel.focused) ? sel.focused : ids[0];
    selection.value = { ids: [id], anchor: id, focused: id };
  };

  const onBackgroundClick = (e: MouseEvent) => {
    if (e.target === e.currentTarget) selection.value = emptySelection;
  };

  // A right click selects the item alone unless it is part of the selection.
  const selectForMenu = (id: string) => {
    if (!sel.ids.includes(id)) selection.value = { ids: [id], anchor: id, focused: id };
  };

  const focusedId = sel.focused && ids.includes(sel.focused) ? sel.focused : ids[0];
  const gridProps = {
    ref: grid,
    role: "listbox",
    "aria-multiselectable": "true",
    tabIndex: 0,
    "data-region": "content",
    style: listForm ? undefined : { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` },
    onKeyDown,
    onFocus,
    onClick: onBackgroundClick,
  } as const;
  return { gridProps, onItemClick, selectForMenu, focusedId, sel };
}

export interface GridItem {
  selected: boolean;
  focused: boolean;
  onClick: (e: MouseEvent) => void;
  onContextMenu: (e: MouseEvent) => void;
}

// The attributes of one item of the grid: an option, focusable when it is the focused one.
export const itemAttrs = (item: GridItem, id: string, testId: string) => ({
  role: "option" as const,
  "aria-selected": item.selected,
  tabIndex: item.focused ? 0 : -1,
  "data-id": id,
  "data-testid": testId,
  onClick: item.onClick,
  onContextMenu: item.onContextMenu,
});
