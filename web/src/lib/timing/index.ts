export { timed, record, records, named, heldBy, type Timing } from "./ring";
export { afterFrame } from "./frames";
export { registerCleaner, runCleaners } from "./cleaners";
export { startMotionWatch, startInputMarker } from "./watches";
export { startIdleCleanup, cleanUp, type IdleHooks, type IdleTimes } from "./idle";
