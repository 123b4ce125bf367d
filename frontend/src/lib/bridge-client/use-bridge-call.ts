import { useCallback, useEffect, useRef, useState } from 'react';
import { err } from '../result';
import { UNKNOWN_ERROR, type BridgeError, type BridgeResult } from './envelope';

export interface BridgeCallState<T> {
  data: T | undefined;
  loading: boolean;
  error: BridgeError | undefined;
}

export interface BridgeCall<T> extends BridgeCallState<T> {
  refetch: () => Promise<void>;
}

export const UNEXPECTED_ERROR = 'UNEXPECTED_ERROR';

// Loads one bridge call; only the newest run may change the state. `call` must keep its identity
// between renders (useCallback or a module function): a new function is a new load.
export function useBridgeCall<T>(call: () => Promise<BridgeResult<T>>): BridgeCall<T> {
  const [state, setState] = useState<BridgeCallState<T>>({
    data: undefined,
    loading: true,
    error: undefined,
  });
  const latest = useRef(0);

  const run = useCallback(async () => {
    const ticket = ++latest.current;
    setState((prev) => ({ ...prev, loading: true, error: undefined }));
    let answer: BridgeResult<T>;
    try {
      answer = await call();
    } catch {
      answer = err({ code: UNEXPECTED_ERROR, message: 'Bridge request failed unexpectedly' });
    }
    if (ticket !== latest.current) return;
    if (answer.ok) {
      setState({ data: answer.value, loading: false, error: undefined });
    } else {
      const error = answer.error ?? { code: UNKNOWN_ERROR, message: 'Bridge request failed' };
      setState((prev) => ({ data: prev.data, loading: false, error }));
    }
  }, [call]);

  useEffect(() => {
    const tickets = latest;
    void run();
    return () => {
      // Answers that arrive after unmount, or after the call changed, are dropped.
      tickets.current++;
    };
  }, [run]);

  return { ...state, refetch: run };
}
