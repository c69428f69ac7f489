// Node's own crypto for tests that run in jsdom, whose window has no SubtleCrypto (the web view's page, a secure
// origin, has). The web interface is typed without Node's declarations, so the module is typed here by what the
// tests use of it.
export interface NodeCrypto {
  webcrypto: Crypto;
  createHash(algorithm: string): { update(data: string | Uint8Array): { digest(): Uint8Array } };
}

const NODE_CRYPTO = "node:crypto";

export function nodeCrypto(): Promise<NodeCrypto> {
  return import(/* @vite-ignore */ NODE_CRYPTO) as Promise<NodeCrypto>;
}
