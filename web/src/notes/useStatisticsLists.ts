// The two reading statistics lists as the statistics and details pages hold them: the cached values at first,
// reloaded on mount, on the refresh button, every 30 s while the window is visible and focused, and at once on
// focus, on becoming visible and on "reader-data-changed".
import { useCallback, useEffect, useRef, useState } from "react";
import { WINDOW_EVENTS } from "../bridge/windowEvents";
import { hostErrorText } from "../errors/hostErrorText";
import {
  type ReadingActivity,
  type ReadingStatistic,
  readingActivitiesLoader,
  readingStatisticsLoader,
} from "../services/readerApi";

export const STATS_REFRESH_MS = 30_000;

const attentive = () => document.visibilityState === "visible" && document.hasFocus();

export function useStatisticsLists(failureKey: string, t: (key: string) => string) {
  const [statistics, setStatistics] = useState<ReadingStatistic[]>(() => readingStatisticsLoader.peek() ?? []);
  const [activities, setActivities] = useState<ReadingActivity[]>(() => readingActivitiesLoader.peek() ?? []);
  const [loading, setLoading] = useState(() => readingStatisticsLoader.peek() === undefined);
  const [loaded, setLoaded] = useState(() => readingStatisticsLoader.peek() !== undefined);
  const [error, setError] = useState("");
  const turn = useRef(0);

  const load = useCallback(
    async (indicator: boolean, fresh = false) => {
      const mine = ++turn.current;
      if (indicator) setLoading(true);
      if (fresh) {
        readingStatisticsLoader.invalidate();
        readingActivitiesLoader.invalidate();
      }
      try {
        const [nextStatistics, nextActivities] = await Promise.all([
          readingStatisticsLoader.load(),
          readingActivitiesLoader.load(),
        ]);
        if (mine !== turn.current) return;
        setStatistics(nextStatistics);
        setActivities(nextActivities);
        setLoaded(true);
        setError("");
      } catch (failure) {
        if (mine === turn.current) setError(`${t(failureKey)}：${hostErrorText(failure)}`);
      } finally {
        if (mine === turn.current) setLoading(false);
      }
    },
    [failureKey, t],
  );

  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const restart = () => {
      if (timer) clearInterval(timer);
      timer = setInterval(() => {
        if (attentive()) void load(false);
      }, STATS_REFRESH_MS);
    };
    const now = () => {
      if (!attentive()) return;
      void load(false);
      restart();
    };
    const onBlur = () => {
      if (timer) clearInterval(timer);
      timer = undefined;
    };
    void load(readingStatisticsLoader.peek() === undefined);
    restart();
    window.addEventListener("focus", now);
    window.addEventListener("blur", onBlur);
    window.addEventListener(WINDOW_EVENTS.dataChanged, now);
    document.addEventListener("visibilitychange", now);
    return () => {
      turn.current += 1;
      if (timer) clearInterval(timer);
      window.removeEventListener("focus", now);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener(WINDOW_EVENTS.dataChanged, now);
      document.removeEventListener("visibilitychange", now);
    };
  }, [load]);

  return { statistics, activities, loading, loaded, error, refresh: () => void load(true, true) };
}
