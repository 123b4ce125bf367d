import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Session } from '../commands';
import { installFakeCore, type FakeCore } from '../../test/fake-core';
import { useSession, useSignIn, type SessionView } from '.';

const SESSION: Session = {
  access_token: 'at-1',
  expires_at: 2_000_000_000,
  user: { id: 'u1', email: 'ada@example.test', email_verified: true, created_at: '2026-01-01' },
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

let views: SessionView[] = [];
function SessionProbe() {
  const view = useSession();
  views.push(view);
  return null;
}

const last = () => views[views.length - 1];
const flush = () => act(async () => {});

function renderSession() {
  views = [];
  return render(<SessionProbe />);
}

// The handler the view registered for the sign-in event.
function signInEvent(bridge: FakeCore) {
  const call = bridge.event.listen.mock.calls.find(([name]) => name === 'cloud-auth-changed');
  expect(call).toBeDefined();
  return () => act(async () => call![1]({ event: 'cloud-auth-changed', payload: 'Connected' }));
}

describe('useSession', () => {
  it.each([
    [
      'a session',
      (b: FakeCore) => b.invoke.mockResolvedValueOnce(SESSION),
      { status: 'signed-in', session: SESSION },
    ],
    ['null', (b: FakeCore) => b.invoke.mockResolvedValueOnce(null), { status: 'signed-out' }],
    [
      'a failure',
      (b: FakeCore) => b.invoke.mockRejectedValueOnce('Store failed: locked'),
      { status: 'error', message: 'Store failed: locked' },
    ],
    [
      'a rate-limit refusal',
      (b: FakeCore) =>
        b.invoke.mockRejectedValueOnce('rate-limited: max 10 calls/sec for `get_session`'),
      { status: 'error', message: 'rate-limited: max 10 calls/sec for `get_session`' },
    ],
  ])('goes from loading to the answer for %s', async (_case, answer, view) => {
    const core = installFakeCore();
    answer(core);
    renderSession();

    expect(views[0]).toEqual({ status: 'loading' });
    await flush();
    expect(last()).toEqual(view);
    expect(core.invoke).toHaveBeenCalledWith('get_session');
  });

  it('without a command channel ends in error and stays there', async () => {
    renderSession();
    await flush();
    expect(last()).toEqual({
      status: 'error',
      message: 'The bridge to the desktop core is unavailable in this runtime.',
    });
  });

  it.each([
    ['signing in', null, SESSION, { status: 'signed-in', session: SESSION }],
    ['signing out', SESSION, null, { status: 'signed-out' }],
    [
      'a refresh',
      SESSION,
      { ...SESSION, access_token: 'at-2', expires_at: 2_000_003_600 },
      {
        status: 'signed-in',
        session: { ...SESSION, access_token: 'at-2', expires_at: 2_000_003_600 },
      },
    ],
  ])(
    'reads again on the sign-in event after %s, without going back to loading',
    async (_c, before, after, view) => {
      const core = installFakeCore();
      core.invoke.mockResolvedValueOnce(before);
      renderSession();
      await flush();
      const answered = views.length;
      const reply = deferred<unknown>();
      core.invoke.mockReturnValueOnce(reply.promise);

      await signInEvent(core)();
      expect(views.slice(answered).every((v) => v.status !== 'loading')).toBe(true);
      await act(async () => reply.resolve(after));

      expect(last()).toEqual(view);
      expect(core.invoke).toHaveBeenCalledTimes(2);
    },
  );

  it('applies overlapping reads as each answers', async () => {
    const core = installFakeCore();
    core.invoke.mockResolvedValueOnce(null);
    renderSession();
    await flush();
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    core.invoke.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const fire = signInEvent(core);
    await fire();
    await fire();

    await act(async () => second.resolve(SESSION));
    expect(last()).toEqual({ status: 'signed-in', session: SESSION });
    await act(async () => first.resolve(null));
    expect(last()).toEqual({ status: 'signed-out' });
  });

  it('never changes after unmount, even when the first answer comes later', async () => {
    const core = installFakeCore();
    const reply = deferred<unknown>();
    core.invoke.mockReturnValueOnce(reply.promise);
    const view = renderSession();
    view.unmount();
    await act(async () => reply.resolve(SESSION));
    expect(views).toEqual([{ status: 'loading' }]);
  });

  it('drops a registration that completes after unmount at once', async () => {
    const core = installFakeCore();
    const registration = deferred<() => void>();
    core.event.listen.mockReturnValueOnce(registration.promise);
    const stop = vi.fn();
    const view = renderSession();
    view.unmount();
    expect(stop).not.toHaveBeenCalled();

    await act(async () => registration.resolve(stop));
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it('removes its listener at unmount', async () => {
    const core = installFakeCore();
    const stop = vi.fn();
    core.event.listen.mockResolvedValueOnce(stop);
    const view = renderSession();
    await flush();
    view.unmount();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it('keeps working without updates when the registration is refused', async () => {
    const core = installFakeCore();
    core.event.listen.mockRejectedValueOnce(new Error('no events'));
    core.invoke.mockResolvedValueOnce(null);
    renderSession();
    await flush();
    expect(last()).toEqual({ status: 'signed-out' });
  });

  it('each view reads for itself', async () => {
    const core = installFakeCore();
    views = [];
    render(
      <>
        <SessionProbe />
        <SessionProbe />
      </>,
    );
    await flush();
    expect(core.invoke.mock.calls.filter(([c]) => c === 'get_session')).toHaveLength(2);
    expect(core.event.listen).toHaveBeenCalledTimes(2);
  });
});

function SignInButton() {
  const { busy, error, start } = useSignIn();
  return (
    <>
      <button onClick={start} disabled={busy}>
        {busy ? 'busy' : 'idle'}
      </button>
      {error && <p role="alert">{error}</p>}
    </>
  );
}

describe('useSignIn', () => {
  it('starts one relay for a double click and returns to idle', async () => {
    const core = installFakeCore();
    const reply = deferred<unknown>();
    core.invoke.mockReturnValueOnce(reply.promise);
    render(<SignInButton />);
    const button = screen.getByRole('button');

    // Both presses land before React draws the disabled button.
    act(() => {
      button.click();
      button.click();
    });
    expect(screen.getByRole('button')).toHaveTextContent('busy');
    expect(screen.getByRole('button')).toBeDisabled();
    await act(async () => reply.resolve(null));

    expect(core.invoke.mock.calls).toEqual([['start_relay', { redirectAfter: '/dashboard' }]]);
    expect(screen.getByRole('button')).toHaveTextContent('idle');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a failure verbatim and clears it on the next press', async () => {
    const core = installFakeCore();
    core.invoke.mockRejectedValueOnce('Failed to open browser: no handler');
    render(<SignInButton />);

    fireEvent.click(screen.getByRole('button'));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to open browser: no handler');

    const reply = deferred<unknown>();
    core.invoke.mockReturnValueOnce(reply.promise);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => reply.resolve(null));
    expect(core.invoke).toHaveBeenCalledTimes(2);
  });
});
