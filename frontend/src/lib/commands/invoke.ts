import { BRIDGE_UNAVAILABLE, tessary } from './channel';

export type InvokeErrorCode = 'network' | 'rate_limited' | 'server';

export interface InvokeError {
  code: InvokeErrorCode;
  message: string;
}

export type InvokeResult<T> = { ok: true; value: T } | { ok: false; error: InvokeError };

export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function bridgeUnavailable(): InvokeResult<never> {
  return { ok: false, error: { code: 'network', message: BRIDGE_UNAVAILABLE } };
}

const RATE_LIMIT = /rate.?limit/i;

// Calls a launcher command and folds every outcome into a result; never rejects.
export async function safeInvoke<T>(
  command: string,
  args?: Record<string, unknown>,
): Promise<InvokeResult<T>> {
  const bridge = tessary();
  if (!bridge?.invoke) return bridgeUnavailable();
  try {
    const pending = args === undefined ? bridge.invoke(command) : bridge.invoke(command, args);
    const value = (await pending) as T;
    return { ok: true, value };
  } catch (reason) {
    const message = rejectionText(reason);
    return {
      ok: false,
      error: { code: RATE_LIMIT.test(message) ? 'rate_limited' : 'server', message },
    };
  }
}
