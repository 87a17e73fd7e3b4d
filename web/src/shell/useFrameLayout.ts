// The frame's column state as one hook: widths, folding, drawers and the window width.
import { useCallback, useEffect, useRef, useState } from "react";
import { inMainWindow } from "../api";
import { frame } from "../api/frame";
import {
  columnsFor, readColumns, resizedByKey, saveColumns, shownColumns, widthClass, windowWidth,
  RIGHT_MAX, RIGHT_MIN, SIDEBAR_MAX, SIDEBAR_MIN, type Columns, type Drawer,
} from "./layout";

export type DrawerWhy = "button" | "shortcut" | "sidebar settings" | "scrim" | "Escape" | "request";

export function useFrameLayout(opts: { mailInFront: boolean; rightExists: boolean; rtl: boolean }) {
  const [columns, setColumns] = useState<Columns>(readColumns);
  const [width, setWidth] = useState(windowWidth);
  const [drawer, setDrawer] = useState<Drawer>(null);
  const cls = widthClass(width);
  const shown = shownColumns(cls, columns, opts);
  const widths = columnsFor(columns.sidebar, columns.right, width, shown.right, shown.sidebar);
  const state = useRef({ columns, width, drawer, cls, shown });
  state.current = { columns, width, drawer, cls, shown };

  useEffect(() => {
    const resize = () => setWidth(windowWidth());
    window.addEventListener("resize", resize);
    return () => window.removeEventListener("resize", resize);
  }, []);

  // Crossing a width class closes an open drawer.
  const lastClass = useRef(cls);
  useEffect(() => {
    if (lastClass.current === cls) return;
    lastClass.current = cls;
    const open = state.current.drawer;
    if (open) {
      console.info(`[layout] narrow ${open} closed (width crossed 700px or 1100px) at ${width}px`);
      setDrawer(null);
    }
    if (cls === "narrow") console.info(`[layout] right pane folds into a drawer at ${width}px`);
  }, [cls, width]);

  const setDrawerLogged = useCallback((next: Drawer, which: "sidebar" | "right", why: DrawerWhy) => {
    console.info(`[layout] narrow ${which} ${next ? "opened" : "closed"} (${why}) at ${state.current.width}px`);
    setDrawer(next);
  }, []);

  const change = useCallback((next: Columns) => {
    setColumns(next);
    saveColumns(next);
  }, []);

  const toggleSidebar = useCallback(
    (why: DrawerWhy) => {
      const s = state.current;
      if (s.cls === "veryNarrow") setDrawerLogged(s.drawer === "sidebar" ? null : "sidebar", "sidebar", why);
      else change({ ...s.columns, sidebarOpen: !s.columns.sidebarOpen });
    },
    [change, setDrawerLogged],
  );

  const toggleRight = useCallback(
    (why: DrawerWhy) => {
      const s = state.current;
      if (s.cls !== "wide") setDrawerLogged(s.drawer === "right" ? null : "right", "right", why);
      else change({ ...s.columns, rightOpen: !s.columns.rightOpen });
    },
    [change, setDrawerLogged],
  );

  // Brings the right pane into view: unfolded on wide windows, its drawer on narrower ones.
  const showRight = useCallback(
    (why: DrawerWhy) => {
      const s = state.current;
      if (s.cls !== "wide") {
        if (s.drawer !== "right") setDrawerLogged("right", "right", why);
      } else if (!s.columns.rightOpen) change({ ...s.columns, rightOpen: true });
    },
    [change, setDrawerLogged],
  );

  const closeDrawer = useCallback(
    (why: DrawerWhy) => {
      const open = state.current.drawer;
      if (open) setDrawerLogged(null, open, why);
    },
    [setDrawerLogged],
  );

  // A drag step goes through the clamp; the save comes when the drag ends.
  const resize = useCallback((column: "sidebar" | "right", wanted: number) => {
    const s = state.current;
    const c = column === "sidebar"
      ? columnsFor(wanted, s.columns.right, s.width, s.shown.right, true).sidebar
      : columnsFor(s.columns.sidebar, wanted, s.width, true, s.shown.sidebar).right;
    setColumns((old) => ({ ...old, [column]: c }));
  }, []);

  const save = useCallback(() => {
    setColumns((c) => {
      saveColumns(c);
      return c;
    });
  }, []);

  const resizeByKey = useCallback(
    (column: "sidebar" | "right", key: string, shift: boolean) => {
      const s = state.current;
      const shownWidths = columnsFor(s.columns.sidebar, s.columns.right, s.width, s.shown.right, s.shown.sidebar);
      const next = resizedByKey(column, key, shift, opts.rtl, shownWidths, s.width, s.shown);
      if (next === null) return;
      const old = shownWidths[column];
      if (next === old) return;
      console.info(`[layout] ${column === "sidebar" ? "sidebar" : "right panel"} resized by keyboard (${key}) from ${old}px to ${next}px`);
      change({ ...s.columns, [column]: next });
    },
    [change, opts.rtl],
  );

  const limits = {
    sidebar: {
      min: SIDEBAR_MIN,
      max: columnsFor(SIDEBAR_MAX, columns.right, width, shown.right, true).sidebar,
    },
    right: { min: RIGHT_MIN, max: columnsFor(columns.sidebar, RIGHT_MAX, width, true, shown.sidebar).right },
  };

  return {
    columns, width, cls, drawer, shown, widths, limits,
    toggleSidebar, toggleRight, showRight, closeDrawer, resize, save, resizeByKey,
  };
}

const INTERACTIVE = "button, a, input, textarea, select, [role=tab], [role=separator], [contenteditable]";

/** A press on a drag region moves the window, unless it lands on a control. */
export function startWindowDrag(e: { button: number; target: EventTarget | null; detail: number }): void {
  if (e.button !== 0 || e.detail > 1 || !inMainWindow()) return;
  const target = e.target as Element | null;
  if (!target || target.closest(INTERACTIVE) || !target.closest("[data-drag-region]")) return;
  frame.startDragging().catch(() => undefined);
}
