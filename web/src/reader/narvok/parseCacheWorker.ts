// Serialises one parse cache document off the page's main thread: {cache} in, {json} or {error} out.
self.onmessage = (event: MessageEvent<{ cache: unknown }>) => {
  try {
    (self as unknown as Worker).postMessage({ json: JSON.stringify(event.data.cache) });
  } catch (error) {
    (self as unknown as Worker).postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
