// The engine's debug switch: console lines appear only when the page sets the global "__NARVOK_DEBUG__" to
// exactly true, so a stray truthy value left by another script never floods the console.

export function isNarvokDebugEnabled(): boolean {
  return (globalThis as Record<string, unknown>)["__NARVOK_DEBUG__"] === true;
}

export function narvokDebugLog(scope: string, message: string, details?: Record<string, unknown>): void {
  if (!isNarvokDebugEnabled()) return;
  console.log(`[narvok:${scope}] ${message}`, details ?? {});
}
