// Asks the window to open a live session's tab (its detail is the session id). A module of
// its own, so the screens that only send it do not load the issue page's cards.
export const OPEN_LIVE_SESSION_EVENT = "brindlemor-open-live-session";
