// The one way the service layer invokes the host: only the command names of the web interface's list type-check.
import { invokeHost } from "../../bridge/hostBridge";
import type { WebCommand } from "./commandNames";

/** `args` as an object, or already written as UTF-8 JSON (an ArrayBuffer the host reads as it reads any). */
export function hostCommand<T = unknown>(
  command: WebCommand,
  args: Record<string, unknown> | ArrayBuffer = {},
): Promise<T> {
  return invokeHost<T>(command, args);
}
