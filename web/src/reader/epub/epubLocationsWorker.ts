// The page count's reads in a worker of their own, so that the garbage of a whole book's reads lives and is
// collected in this worker's heap, never the page's. The request and the answers are those of countWire.ts.
import { answerCount, type CountRequest } from "./countWire";

const reply = self as unknown as Worker;

self.onmessage = (event: MessageEvent<CountRequest>) => {
  answerCount(event.data, (message, transfer) => reply.postMessage(message, transfer));
};
