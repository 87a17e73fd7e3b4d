export { useHub, useTabSnapshot, BOARD_AREAS, countedAreas, type HubValue, type TabSnapshot } from "./useHub";
export { useSteady, issueLabel, useMenu, useDismiss, within, windowOf, memoOf, useExternal, portal, type Menu, type DismissOptions } from "./small";
export { useFocusTrap, modalOpen, focusables } from "./focusTrap";
export * from "./savedStates";
export { sharedBoard, boardFor, forgetBoard } from "./sharedBoard";
export * from "./presence";
export { Debounce, LatestOnly } from "./latest";
