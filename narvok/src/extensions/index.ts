// The extension system: manifests, the extension host's registries, activation and book plugins.
export * from "./manifest";
export * from "./registries";
export * from "./activation";
