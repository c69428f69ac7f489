// The engine's runtime version: the package name and version joined by "@". The reader page stamps parse-cache
// documents with it and the host keeps it in reading positions, so it changes exactly when package.json does.
export const NARVOK_RUNTIME_VERSION = "narvok@0.8.0";
