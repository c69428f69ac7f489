// A parser's own steps timed for its caller's trace: a parser given a stage listener tells it how long each named
// step took (in milliseconds, on performance.now()'s clock); without one the steps just run.
export type StageListener = (stage: string, ms: number) => void;

export async function timedStage<T>(
  listener: StageListener | undefined,
  stage: string,
  step: () => Promise<T> | T,
): Promise<T> {
  if (!listener) return step();
  const began = performance.now();
  try {
    return await step();
  } finally {
    listener(stage, performance.now() - began);
  }
}
