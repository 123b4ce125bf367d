import { useCallback, useEffect, useRef, useState } from 'react';
import {
  getSession,
  listenEvent,
  startRelay,
  type InvokeResult,
  type Session,
  type Unlisten,
} from '../commands';

// Signing out answers through the sign-in event, which every session view follows.
export { signOut, type Session } from '../commands';

export type SessionView =
  | { status: 'loading' }
  | { status: 'signed-in'; session: Session }
  | { status: 'signed-out' }
  | { status: 'error'; message: string };

export const SIGN_IN_EVENT = 'cloud-auth-changed';

export function sessionViewOf(result: InvokeResult<Session | null>): SessionView {
  if (!result.ok) return { status: 'error', message: result.error.message };
  return result.value ? { status: 'signed-in', session: result.value } : { status: 'signed-out' };
}

// Each caller gets its own view: it reads the session on mount and again on every sign-in event.
// Reads are not serialised and do not go back to "loading"; each answer is applied as it arrives,
// and nothing is applied after unmount.
export function useSession(): SessionView {
  const [view, setView] = useState<SessionView>({ status: 'loading' });
  useEffect(() => {
    let mounted = true;
    let unlisten: Unlisten | undefined;
    const read = () => {
      void getSession().then((result) => {
        if (mounted) setView(sessionViewOf(result));
      });
    };
    read();
    listenEvent(SIGN_IN_EVENT, read).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      () => {
        // no updates, and no error: the view keeps its last value
      },
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);
  return view;
}

// Where the account site goes once the browser sign-in is done.
export const SIGN_IN_REDIRECT = '/dashboard';

export interface SignInState {
  busy: boolean;
  error: string | null;
  start: () => void;
}

// The sign-in button's state. A second press while the first call runs is ignored, even one that
// lands before the disabled button has been drawn.
export function useSignIn(): SignInState {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const start = useCallback(() => {
    if (running.current) return;
    running.current = true;
    setError(null);
    setBusy(true);
    void startRelay(SIGN_IN_REDIRECT).then((result) => {
      running.current = false;
      if (!mounted.current) return;
      setBusy(false);
      if (!result.ok) setError(result.error.message);
    });
  }, []);
  return { busy, error, start };
}
