// The page count's reads in a worker of their own, so that the garbage of a whole book's reads lives and is
// collected in this worker's heap, never the page's. The messages and the runs they come in: countRuns.ts.
import { countInRuns, type CountGo, type CountRequest } from "./countRuns";

const reply = self as unknown as Worker;
let resume: (() => void) | undefined;

self.onmessage = (event: MessageEvent<CountRequest | CountGo>) => {
  const data = event.data;
  if ("go" in data) {
    const going = resume;
    resume = undefined;
    going?.();
    return;
  }
  void countInRuns(
    data,
    (message) => reply.postMessage(message),
    () => new Promise<void>((resolve) => (resume = resolve)),
  );
};
