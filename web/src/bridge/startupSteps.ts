// The steps modules add to the start-up of a window, started in the order they were added and all ended before the
// first render. Kept
// apart from app/startWebInterface.ts, which imports the save queues and the preference store: a module they import
// can add its step here without importing start-up itself (an import loop that broke start-up when the order
// changed).

export type StartupStep = () => Promise<unknown>;

const steps: StartupStep[] = [];

/** Lets a module (the roaming preference store, the appearance) run before the first render; a failing step is ignored. */
export function addStartupStep(step: StartupStep): void {
  steps.push(step);
}

export function startupSteps(): readonly StartupStep[] {
  return steps;
}
