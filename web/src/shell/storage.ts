// The shell's layout and navigation in local storage; a failing storage counts as absent.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Layout that is not kept is only a small loss.
  }
}
