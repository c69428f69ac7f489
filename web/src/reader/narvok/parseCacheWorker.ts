// Writes one parse cache document's stored text off the page's main thread: {cache} in, {json} or {error} out.
import { encodeParseCache } from "./parseCacheText";

self.onmessage = (event: MessageEvent<{ cache: { sections: { blocks: unknown }[] } }>) => {
  try {
    (self as unknown as Worker).postMessage({ json: encodeParseCache(event.data.cache) });
  } catch (error) {
    (self as unknown as Worker).postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
