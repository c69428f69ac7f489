// A flag that turns on only once its condition has held for a while (a busy overlay that a quick action never
// flashes), and off at once when the condition ends. A delay of 0 follows the condition directly.
import { useEffect, useState } from "react";

export const BUSY_OVERLAY_DELAY_MS = 180;

export function useDelayedFlag(condition: boolean, delayMs: number): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!condition) {
      setShown(false);
      return;
    }
    if (delayMs <= 0) {
      setShown(true);
      return;
    }
    const timer = setTimeout(() => setShown(true), delayMs);
    return () => clearTimeout(timer);
  }, [condition, delayMs]);
  return condition && (shown || delayMs <= 0);
}
