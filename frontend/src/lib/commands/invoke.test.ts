import { describe, expect, it, vi } from 'vitest';
import { installFakeCore } from '../../test/fake-core';
import { safeInvoke } from './invoke';

const UNAVAILABLE = 'The bridge to the desktop core is unavailable in this runtime.';

describe('safeInvoke', () => {
  it('answers the resolved value and passes the command through', async () => {
    const core = installFakeCore();
    core.invoke.mockResolvedValueOnce({ reachable: true });

    await expect(safeInvoke('tessary_health_probe', { port: 5100 })).resolves.toEqual({
      ok: true,
      value: { reachable: true },
    });
    expect(core.invoke).toHaveBeenCalledWith('tessary_health_probe', { port: 5100 });
  });

  it.each([
    ['a string rejection keeps its text', 'disk full', 'server', 'disk full'],
    ['an Error rejection uses its message', new Error('socket closed'), 'server', 'socket closed'],
    ['an object rejection uses its String form', { code: 5 }, 'server', '[object Object]'],
    ['a number rejection uses its String form', 42, 'server', '42'],
    ['null rejection', null, 'server', 'null'],
    [
      'a launcher rate limit',
      'rate-limited: max 10 calls/sec for `is_installed`',
      'rate_limited',
      'rate-limited: max 10 calls/sec for `is_installed`',
    ],
    ['any letter case', 'Rate Limit', 'rate_limited', 'Rate Limit'],
    ['joined by an underscore', 'rate_limit', 'rate_limited', 'rate_limit'],
    ['joined directly', 'ratelimit', 'rate_limited', 'ratelimit'],
    [
      'an Error mentioning a rate limit',
      new Error('Rate limit hit'),
      'rate_limited',
      'Rate limit hit',
    ],
    ['two characters between', 'rate  limit', 'server', 'rate  limit'],
    ['the other order', 'limit rate', 'server', 'limit rate'],
  ])('maps %s', async (_case, reason, code, message) => {
    const core = installFakeCore();
    core.invoke.mockRejectedValueOnce(reason);

    await expect(safeInvoke('is_installed', { bundleId: 'velmo' })).resolves.toEqual({
      ok: false,
      error: { code, message },
    });
  });

  it('folds a synchronous throw from the channel into a result', async () => {
    installFakeCore({
      invoke: () => {
        throw new Error('not callable now');
      },
    });

    await expect(safeInvoke('get_session')).resolves.toEqual({
      ok: false,
      error: { code: 'server', message: 'not callable now' },
    });
  });

  it.each([
    ['no page globals', () => {}],
    ['globals without invoke', () => installFakeCore({ invoke: undefined })],
  ])('answers network at once with %s', async (_case, setup) => {
    setup();

    await expect(safeInvoke('get_session')).resolves.toEqual({
      ok: false,
      error: { code: 'network', message: UNAVAILABLE },
    });
  });

  it('looks the channel up on every call', async () => {
    await expect(safeInvoke('get_session')).resolves.toMatchObject({ ok: false });

    const late = installFakeCore();
    late.invoke.mockResolvedValueOnce('first');
    await expect(safeInvoke('get_session')).resolves.toEqual({ ok: true, value: 'first' });

    const replacement = vi.fn(async () => 'second');
    installFakeCore({ invoke: replacement });
    await expect(safeInvoke('get_session')).resolves.toEqual({ ok: true, value: 'second' });
    expect(late.invoke).toHaveBeenCalledTimes(1);
  });
});
