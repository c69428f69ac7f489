// The few Node declarations the parser tests use to serve and name real inputs (an HTTP server on 127.0.0.1, the
// platform's own blob URLs). The engine is typed for the web view only and carries no Node type package.
declare module "node:http" {
  export interface IncomingMessage {
    url?: string;
    on(event: "close", listener: () => void): this;
  }
  export interface ServerResponse {
    on(event: "close", listener: () => void): this;
    destroy(): void;
    writeHead(status: number, headers?: Record<string, string>): this;
    write(chunk: Uint8Array | string): boolean;
    end(chunk?: Uint8Array | string): this;
  }
  export interface Server {
    listen(port: number, host: string, callback: () => void): this;
    address(): unknown;
    close(callback?: () => void): this;
  }
  export function createServer(handler: (request: IncomingMessage, response: ServerResponse) => void): Server;
}

declare module "node:url" {
  export const URL: {
    createObjectURL(blob: unknown): string;
    revokeObjectURL(url: string): void;
  };
}

declare module "node:buffer" {
  export const Blob: { new (parts: Uint8Array[]): unknown };
}
