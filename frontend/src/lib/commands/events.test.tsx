import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import type { TessaryEvent } from './channel';
import { listenEvent, useEvent } from './events';

function Listener({ onEvent }: { onEvent: (event: TessaryEvent) => void }) {
  useEvent('session-changed', onEvent);
  return null;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('listenEvent', () => {
  it('answers a harmless unlisten when the channel is missing', async () => {
    const unlisten = await listenEvent('session-changed', () => {});

    expect(() => unlisten()).not.toThrow();
  });

  it('registers the handler and answers the launcher unlisten', async () => {
    const core = installFakeCore();
    const stop = vi.fn();
    core.event.listen.mockResolvedValueOnce(stop);
    const handler = vi.fn();

    const unlisten = await listenEvent('session-changed', handler);
    core.event.listen.mock.calls[0][1]({ event: 'session-changed', payload: 1 });
    unlisten();

    expect(core.event.listen.mock.calls[0][0]).toBe('session-changed');
    expect(handler).toHaveBeenCalledWith({ event: 'session-changed', payload: 1 });
    expect(stop).toHaveBeenCalledTimes(1);
  });
});

describe('useEvent', () => {
  it('delivers to the latest handler and unlistens on unmount', async () => {
    const core = installFakeCore();
    const stop = vi.fn();
    core.event.listen.mockResolvedValueOnce(stop);
    const first = vi.fn();
    const second = vi.fn();

    const view = render(<Listener onEvent={first} />);
    await vi.waitFor(() => expect(core.event.listen).toHaveBeenCalledTimes(1));
    view.rerender(<Listener onEvent={second} />);
    core.event.listen.mock.calls[0][1]({ event: 'session-changed', payload: null });

    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(core.event.listen).toHaveBeenCalledTimes(1);

    view.unmount();
    await vi.waitFor(() => expect(stop).toHaveBeenCalledTimes(1));
  });

  it('drops a registration that completes after unmount', async () => {
    const core = installFakeCore();
    const pending = deferred<() => void>();
    core.event.listen.mockReturnValueOnce(pending.promise);
    const stop = vi.fn();

    const view = render(<Listener onEvent={() => {}} />);
    view.unmount();
    expect(stop).not.toHaveBeenCalled();

    pending.resolve(stop);
    await vi.waitFor(() => expect(stop).toHaveBeenCalledTimes(1));
  });
});
