import { err, ok, type Result } from '../result';
import { CORE_UNAVAILABLE, tessary } from './channel';

export type InvokeErrorCode = 'network' | 'rate_limited' | 'server';

export interface InvokeError {
  code: InvokeErrorCode;
  message: string;
}

export type InvokeResult<T> = Result<T, InvokeError>;

export function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function coreUnavailable(): InvokeResult<never> {
  return err({ code: 'network', message: CORE_UNAVAILABLE });
}

// A refusal read as the core's own answer, never as a rate limit.
export function refused(reason: unknown): InvokeResult<never> {
  return err({ code: 'server', message: rejectionText(reason) });
}

const RATE_LIMIT = /rate.?limit/i;

// Calls a launcher command and folds every outcome into a result; never rejects.
export async function safeInvoke<T>(
  command: string,
  args?: Record<string, unknown>,
): Promise<InvokeResult<T>> {
  const core = tessary();
  if (!core?.invoke) return coreUnavailable();
  try {
    const pending = args === undefined ? core.invoke(command) : core.invoke(command, args);
    return ok((await pending) as T);
  } catch (reason) {
    const message = rejectionText(reason);
    return err({ code: RATE_LIMIT.test(message) ? 'rate_limited' : 'server', message });
  }
}
