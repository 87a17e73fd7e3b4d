export { timed, record, records, named, heldBy, type Timing } from "./ring";
export { afterFrame } from "./frames";
export { registerCleaner, runCleaners } from "./cleaners";
export { startMotionWatch, startInputMarker } from "./watches";
export { startIdleCleanup, cleanUp, type IdleHooks, type IdleTimes } from "./idle";
export { viewSwitched, blurHiddenField, COLLECT_AFTER_MS, COLLECT_AGAIN_MS, type View, type SwitchHooks } from "./viewSwitch";
