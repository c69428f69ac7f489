// The one way the service layer invokes the host: only the command names of the web interface's list type-check.
import { invokeHost } from "../../bridge/hostBridge";
import type { WebCommand } from "./commandNames";

export function hostCommand<T = unknown>(command: WebCommand, args: Record<string, unknown> = {}): Promise<T> {
  return invokeHost<T>(command, args);
}
