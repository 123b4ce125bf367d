import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createAISettingsClient,
  createBridgeEnvelope,
  createConnectionResolver,
  isAllowedBridgeBase,
  pageFetch,
  sendBridgeRequest,
  type AISettingsClient,
  type FetchImpl,
  type SecretSender,
} from '.';
import type { BridgeDelivery } from '../commands';
import { effectiveAiSettingsShape } from './payloads';
import { record, text } from './shape';
import { effectiveSettings, settingEntry } from '../../test/ai-settings';
import { fetchSender, installFakeCore } from '../../test/fake-core';

const { toApiResponse } = createBridgeEnvelope();

const malformed = (detail: string) => ({
  success: false,
  error: {
    code: 'MALFORMED_RESPONSE',
    message: `The Bridge returned an unexpected response (${detail})`,
  },
});
const NOT_ENVELOPE = malformed('body is not a { success, data, error } envelope');
const WRONG_SHAPE = malformed('payload does not match the expected shape');
const NETWORK = {
  success: false,
  error: { code: 'NETWORK_ERROR', message: "Can't reach the Bridge" },
};
// The same refusal as a call answers it, past the client's edge.
const failed = ({ error }: { error: unknown }) => ({ ok: false, error });

describe('reading an envelope', () => {
  const idShape = record({ id: text });
  it.each([
    [
      'success with data',
      { success: true, data: { id: 'a' } },
      idShape,
      { success: true, data: { id: 'a' } },
    ],
    [
      'data null reads as absent, no shape check',
      { success: true, data: null },
      idShape,
      { success: true },
    ],
    [
      'error null reads as absent',
      { success: true, data: 1, error: null },
      undefined,
      { success: true, data: 1 },
    ],
    [
      'code null reads as a missing code',
      { success: false, error: { code: null, message: 'nope' } },
      undefined,
      { success: false, error: { code: 'UNKNOWN_ERROR', message: 'nope' } },
    ],
    [
      'missing code',
      { success: false, error: { message: 'nope' } },
      undefined,
      { success: false, error: { code: 'UNKNOWN_ERROR', message: 'nope' } },
    ],
    [
      'bridge code kept',
      { success: false, error: { code: 'SETTINGS_REVISION_CONFLICT', message: 'stale' } },
      undefined,
      { success: false, error: { code: 'SETTINGS_REVISION_CONFLICT', message: 'stale' } },
    ],
    [
      'unknown keys survive at every level',
      { success: true, data: { id: 'a', extra: { deep: [1] } }, traceId: 't' },
      idShape,
      { success: true, data: { id: 'a', extra: { deep: [1] } } },
    ],
    [
      'failure data is not shape-checked',
      { success: false, data: { id: 3 } },
      idShape,
      { success: false, data: { id: 3 } },
    ],
    ['not an object', [true], undefined, NOT_ENVELOPE],
    ['success not boolean', { success: 'true' }, undefined, NOT_ENVELOPE],
    ['error without message', { success: false, error: { code: 'X' } }, undefined, NOT_ENVELOPE],
    [
      'error code of another type',
      { success: false, error: { code: 4, message: 'm' } },
      undefined,
      NOT_ENVELOPE,
    ],
    ['error of another type', { success: false, error: 'boom' }, undefined, NOT_ENVELOPE],
    ['payload of the wrong shape', { success: true, data: { id: 7 } }, idShape, WRONG_SHAPE],
  ])('%s', (_name, body, shape, expected) => {
    expect(toApiResponse(body, shape)).toEqual(expected);
  });

  it('hands on effective settings with unknown fields unchanged', () => {
    const data = effectiveSettings({ futureField: { a: 1 } });
    (data.settings[0] as Record<string, unknown>).authority = {
      writable: true,
      writer: 'device',
      persistence: 'bridge',
      allowedValues: ['local'],
      audit: 'x',
    };
    const answer = toApiResponse({ success: true, data }, effectiveAiSettingsShape);
    expect(answer.data).toEqual(data);
  });

  it('refuses effective settings whose entry lacks enforcement', () => {
    const entry: Record<string, unknown> = settingEntry('provider.active', 'local');
    delete entry.enforcement;
    const body = { success: true, data: effectiveSettings({ settings: [entry] }) };
    expect(toApiResponse(body, effectiveAiSettingsShape)).toEqual(WRONG_SHAPE);
  });
});

describe('the bridge base', () => {
  it.each([
    ['http://localhost:5000', true],
    ['http://127.0.0.1:5000/', true],
    ['http://[::1]:5000', true],
    ['https://bridge.example.com', true],
    ['https://10.0.0.8:8443/base', true],
    ['http://bridge.example.com', false],
    ['http://10.0.0.8:5000', false],
    ['http://localhost.evil.test:5000', false],
    ['http://user:pw@localhost:5000', false],
    ['ftp://localhost', false],
    ['file:///tmp/x', false],
    ['localhost:5000', false],
    ['', false],
  ])('%s allowed: %s', (base, allowed) => {
    expect(isAllowedBridgeBase(base)).toBe(allowed);
  });

  it('shares one lookup among concurrent first callers and remembers it', async () => {
    let answer: (v: unknown) => void = () => {};
    const ask = vi.fn(
      () =>
        new Promise<{ ok: true; value: unknown }>((resolve) => {
          answer = (value) => resolve({ ok: true, value });
        }),
    );
    const resolver = createConnectionResolver({ ask, configuredBase: '' });
    const first = resolver.resolveBridgeConnection();
    const second = resolver.resolveBridgeBase();
    answer({ mode: 'remote', apiBase: 'https://bridge.example.com/' });
    expect(await first).toEqual({ mode: 'remote', apiBase: 'https://bridge.example.com/' });
    expect(await second).toBe('https://bridge.example.com/');
    expect(await resolver.resolveBridgeBase()).toBe('https://bridge.example.com/');
    expect(ask).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      'a refusal, no setting',
      { ok: false, error: { code: 'server', message: 'unknown command' } },
      '',
      'http://localhost:5000',
    ],
    [
      'a refusal with the build setting',
      { ok: false, error: { code: 'server', message: 'x' } },
      'https://b.example.com',
      'https://b.example.com',
    ],
    [
      'an empty apiBase',
      { ok: true, value: { mode: 'x', apiBase: '' } },
      '',
      'http://localhost:5000',
    ],
    ['null', { ok: true, value: null }, '', 'http://localhost:5000'],
  ] as const)('falls back to the default for %s', async (_name, answer, configuredBase, base) => {
    const resolver = createConnectionResolver({ ask: async () => answer, configuredBase });
    expect(await resolver.resolveBridgeConnection()).toEqual({ mode: 'sidecar', apiBase: base });
  });

  it('treats a lookup that throws as no answer', async () => {
    const resolver = createConnectionResolver({
      ask: () => Promise.reject(new Error('gone')),
      configuredBase: '',
    });
    expect(await resolver.resolveBridgeBase()).toBe('http://localhost:5000');
  });
});

function reply(status: number, body: string) {
  return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

function recordingFetch(
  respond: () => Response | Promise<Response> = () => reply(200, '{"success":true}'),
) {
  const calls: { url: string; method?: string; headers: Headers; body?: string }[] = [];
  const fetchImpl: FetchImpl = async (url, init) => {
    calls.push({
      url,
      method: init?.method,
      headers: new Headers(init?.headers),
      body: init?.body as string | undefined,
    });
    return respond();
  };
  return { calls, fetchImpl };
}

describe('a bridge request', () => {
  afterEach(() => vi.unstubAllGlobals());

  const base = (value: string) => () => Promise.resolve(value);

  it.each([
    [
      'an error status with a failure envelope',
      () =>
        reply(
          409,
          '{"success":false,"error":{"code":"SETTINGS_REVISION_CONFLICT","message":"Settings changed"}}',
        ),
      {
        ok: false,
        error: { code: 'SETTINGS_REVISION_CONFLICT', message: 'Settings changed' },
      },
    ],
    [
      'an error status with a success envelope',
      () => reply(500, '{"success":true,"data":{"x":1}}'),
      { ok: true, value: { x: 1 } },
    ],
    [
      'an HTML body',
      () => reply(502, '<html>bad gateway</html>'),
      failed(malformed('HTTP 502 body is not JSON')),
    ],
    ['an empty body', () => reply(200, ''), failed(malformed('HTTP 200 body is not JSON'))],
    ['JSON that is no envelope', () => reply(200, '{"ok":true}'), failed(NOT_ENVELOPE)],
    [
      'a refused connection',
      () => Promise.reject(new TypeError('Failed to fetch')),
      failed(NETWORK),
    ],
  ])('answers %s', async (_name, respond, expected) => {
    const { fetchImpl } = recordingFetch(respond);
    const answer = await sendBridgeRequest(
      { resolveBridgeBase: base('http://localhost:5000'), fetchImpl },
      { method: 'GET', path: '/api/ai/settings/effective' },
    );
    expect(answer).toEqual(expected);
  });

  it.each([
    ['a base outside the allow list', base('http://bridge.example.com')],
    ['a base that cannot be resolved', () => Promise.reject(new Error('x'))],
  ])('fails %s as a network error without sending', async (_name, resolveBridgeBase) => {
    const { calls, fetchImpl } = recordingFetch();
    const answer = await sendBridgeRequest(
      { resolveBridgeBase, fetchImpl },
      { method: 'PUT', path: '/api/ai/config', body: { apiKey: 'sk-secret' } },
    );
    expect(answer).toEqual(failed(NETWORK));
    expect(calls).toEqual([]);
  });

  it('joins the base without a doubled slash and sends JSON with given headers winning', async () => {
    const { calls, fetchImpl } = recordingFetch();
    await sendBridgeRequest(
      { resolveBridgeBase: base('http://127.0.0.1:5000/'), fetchImpl },
      {
        method: 'POST',
        path: '/api/ai/admin/enrollment/start',
        headers: { 'content-type': 'application/vnd.test+json', authorization: 'Bearer t' },
        body: { tenantId: 'org', displayName: 'Box' },
      },
    );
    expect(calls[0].url).toBe('http://127.0.0.1:5000/api/ai/admin/enrollment/start');
    expect(calls[0].headers.get('Content-Type')).toBe('application/vnd.test+json');
    expect(calls[0].headers.get('Authorization')).toBe('Bearer t');
    expect(calls[0].body).toBe('{"tenantId":"org","displayName":"Box"}');
  });

  it('sends no content type without a body', async () => {
    const { calls, fetchImpl } = recordingFetch();
    await sendBridgeRequest(
      { resolveBridgeBase: base('http://localhost:5101'), fetchImpl },
      { method: 'POST', path: '/api/ai/agent-runs/r1/stop' },
    );
    expect([...calls[0].headers.keys()]).toEqual([]);
    expect(calls[0].body).toBeUndefined();
  });

  it('calls the page fetch as a method of the global object', async () => {
    vi.stubGlobal('fetch', function (this: unknown) {
      if (this !== globalThis) throw new TypeError('Illegal invocation');
      return Promise.resolve(reply(200, '{"success":true,"data":{"ok":1}}'));
    });
    const answer = await sendBridgeRequest(
      { resolveBridgeBase: base('http://localhost:5000') },
      { method: 'GET', path: '/api/ai/admin/status' },
    );
    expect(answer).toEqual({ ok: true, value: { ok: 1 } });
    expect(pageFetch).not.toBe(globalThis.fetch);
  });
});

describe('the AI settings client', () => {
  const client = (fetchImpl: FetchImpl) =>
    createAISettingsClient({
      resolveBridgeBase: async () => 'http://localhost:5000',
      fetchImpl,
      secretSender: fetchSender(fetchImpl),
    });

  it.each([
    [
      'getEffective',
      (c: ReturnType<typeof client>) => c.getEffective(),
      'GET',
      '/api/ai/settings/effective',
      undefined,
    ],
    [
      'configureProvider keeps the form order',
      (c: ReturnType<typeof client>) =>
        c.configureProvider({
          provider: 'openai-compatible',
          model: 'm',
          apiKey: 'k',
          endpoint: 'https://e',
          locus: 'in-network',
          expectedRevision: 'r1',
        }),
      'PUT',
      '/api/ai/config',
      '{"provider":"openai-compatible","model":"m","apiKey":"k","endpoint":"https://e","locus":"in-network","expectedRevision":"r1"}',
    ],
    [
      'removeCredential encodes id and revision',
      (c: ReturnType<typeof client>) => c.removeCredential('a/b c', 'r 1&x'),
      'DELETE',
      '/api/ai/config/providers/a%2Fb%20c/credential?expectedRevision=r%201%26x',
      undefined,
    ],
    [
      'removeCredential with no revision',
      (c: ReturnType<typeof client>) => c.removeCredential('openai', ''),
      'DELETE',
      '/api/ai/config/providers/openai/credential?expectedRevision=',
      undefined,
    ],
    [
      'testConnection',
      (c: ReturnType<typeof client>) => c.testConnection('openai'),
      'POST',
      '/api/ai/config/providers/openai/test-connection',
      undefined,
    ],
    [
      'testCapability',
      (c: ReturnType<typeof client>) => c.testCapability('openrouter', ''),
      'POST',
      '/api/ai/config/probe',
      '{"provider":"openrouter","expectedRevision":""}',
    ],
    [
      'revealTarget',
      (c: ReturnType<typeof client>) => c.revealTarget('azure'),
      'POST',
      '/api/ai/config/providers/azure/target/reveal',
      '{"acknowledgePrivateTarget":true}',
    ],
    [
      'setAutonomy',
      (c: ReturnType<typeof client>) => c.setAutonomy('read-only', 'r2'),
      'PUT',
      '/api/ai/config/autonomy',
      '{"maxAutonomy":"read-only","expectedRevision":"r2"}',
    ],
    [
      'setCapabilityOverride',
      (c: ReturnType<typeof client>) => c.setCapabilityOverride(false, 'r2'),
      'PUT',
      '/api/ai/config/agent-override',
      '{"enabled":false,"expectedRevision":"r2"}',
    ],
    [
      'setOperations',
      (c: ReturnType<typeof client>) =>
        c.setOperations(
          {
            maxThreads: 50,
            retentionDays: 30,
            maxConcurrentBackground: 1,
            maxWallClockSeconds: 600,
            maxSteps: 5,
          },
          'r3',
        ),
      'PUT',
      '/api/ai/config/operations',
      '{"maxSteps":5,"maxWallClockSeconds":600,"maxConcurrentBackground":1,"retentionDays":30,"maxThreads":50,"expectedRevision":"r3"}',
    ],
    [
      'stopAllRuns',
      (c: ReturnType<typeof client>) => c.stopAllRuns(),
      'POST',
      '/api/ai/agent-runs/stop-all',
      undefined,
    ],
    [
      'exportSupportBundle',
      (c: ReturnType<typeof client>) => c.exportSupportBundle(),
      'POST',
      '/api/ai/settings/support-bundle',
      undefined,
    ],
    [
      'getAdminStatus',
      (c: ReturnType<typeof client>) => c.getAdminStatus(),
      'GET',
      '/api/ai/admin/status',
      undefined,
    ],
    [
      'syncAdmin',
      (c: ReturnType<typeof client>) => c.syncAdmin(),
      'POST',
      '/api/ai/admin/sync',
      undefined,
    ],
    [
      'disconnectAdmin',
      (c: ReturnType<typeof client>) => c.disconnectAdmin(),
      'DELETE',
      '/api/ai/admin/enrollment',
      undefined,
    ],
  ])('%s', async (_name, call, method, path, body) => {
    const { calls, fetchImpl } = recordingFetch();
    await call(client(fetchImpl));
    expect(calls).toHaveLength(1);
    expect(calls[0].method).toBe(method);
    expect(calls[0].url).toBe(`http://localhost:5000${path}`);
    expect(calls[0].body).toBe(body);
    expect(calls[0].headers.has('Authorization')).toBe(false);
    expect(calls[0].headers.get('Content-Type')).toBe(body ? 'application/json' : null);
  });

  it('sends the bearer token only on the two admin calls that need it', async () => {
    const { calls, fetchImpl } = recordingFetch();
    const c = client(fetchImpl);
    await c.listAdminOrganizations('tok-1');
    await c.enrollAdmin('org-1', 'My box', 'tok-1');
    expect(calls.map((call) => [call.url, call.headers.get('Authorization'), call.body])).toEqual([
      ['http://localhost:5000/api/ai/admin/organizations', 'Bearer tok-1', undefined],
      [
        'http://localhost:5000/api/ai/admin/enrollment/start',
        'Bearer tok-1',
        '{"tenantId":"org-1","displayName":"My box"}',
      ],
    ]);
  });

  it.each([
    [
      'admin status',
      (c: ReturnType<typeof client>) => c.getAdminStatus(),
      { featureEnabled: 'yes', managementMode: 'standalone', enrolled: false },
    ],
    [
      'admin status with a numeric device name',
      (c: ReturnType<typeof client>) => c.getAdminStatus(),
      { featureEnabled: true, managementMode: 'standalone', enrolled: false, deviceName: 4 },
    ],
    [
      'organizations',
      (c: ReturnType<typeof client>) => c.listAdminOrganizations('t'),
      [{ id: 'a', name: 'A', slug: 'a' }],
    ],
    [
      'operations answer',
      (c: ReturnType<typeof client>) =>
        c.setOperations(
          {
            maxSteps: 1,
            maxWallClockSeconds: 1,
            maxConcurrentBackground: 1,
            retentionDays: 1,
            maxThreads: 1,
          },
          '',
        ),
      { revision: 'r' },
    ],
  ])('validates the payload of %s', async (_name, call, data) => {
    const { fetchImpl } = recordingFetch(() => reply(200, JSON.stringify({ success: true, data })));
    expect(await call(client(fetchImpl))).toEqual(failed(WRONG_SHAPE));
  });

  it('accepts an admin status with nulls and extra fields', async () => {
    const data = {
      featureEnabled: true,
      managementMode: 'managed',
      enrolled: true,
      deviceName: null,
      policyRevision: null,
      tenantId: 'org',
      newField: 1,
    };
    const { fetchImpl } = recordingFetch(() => reply(200, JSON.stringify({ success: true, data })));
    expect(await client(fetchImpl).getAdminStatus()).toEqual({ ok: true, value: data });
  });
});

// A body served in pieces of `chunk` bytes after `prefix`, `pieces` of them or without end; says
// how much the reader pulled and whether it let go.
function streamedBody(prefix: string, chunk: number, pieces = Infinity) {
  const pulled = { bytes: 0, cancelled: false };
  let served = -1;
  const stream = new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        const piece =
          served < 0 ? new TextEncoder().encode(prefix) : new Uint8Array(chunk).fill(0x78);
        if (served >= pieces) {
          controller.close();
          return;
        }
        served++;
        pulled.bytes += piece.byteLength;
        controller.enqueue(piece);
      },
      cancel() {
        pulled.cancelled = true;
      },
      // Nothing is pulled before someone reads.
    },
    { highWaterMark: 0 },
  );
  return { stream, pulled };
}

// Megabytes of text to decode and parse: more than the default time on a busy machine.
describe('the size of an answer', { timeout: 60_000 }, () => {
  const MiB = 1024 * 1024;
  const TOO_LARGE = failed(malformed('HTTP 200 body is larger than 8 MiB'));
  const read = (respond: () => Response) =>
    sendBridgeRequest(
      {
        resolveBridgeBase: async () => 'http://localhost:5000',
        fetchImpl: recordingFetch(respond).fetchImpl,
      },
      { method: 'GET', path: '/api/ai/settings/effective' },
    );
  // An envelope of exactly `bytes` bytes.
  const envelopeOf = (bytes: number) => {
    const open = '{"success":true,"data":"';
    const close = '"}';
    return open + 'x'.repeat(bytes - open.length - close.length) + close;
  };

  it.each([
    ['exactly 8 MiB', 8 * MiB, true],
    ['one byte past 8 MiB', 8 * MiB + 1, false],
  ])('reads an envelope of %s', async (_name, bytes, accepted) => {
    const answer = await read(() => reply(200, envelopeOf(bytes)));
    if (accepted) expect(answer).toMatchObject({ ok: true });
    else expect(answer).toEqual(TOO_LARGE);
  });

  it('refuses an answer that announces more than 8 MiB before reading it', async () => {
    const { stream, pulled } = streamedBody('{"success":true}', 1024, 0);
    const answer = await read(
      () => new Response(stream, { headers: { 'Content-Length': String(9 * MiB) } }),
    );
    expect(answer).toEqual(TOO_LARGE);
    expect(pulled.bytes).toBe(0);
  });

  it('stops reading a body without end at 8 MiB', async () => {
    const { stream, pulled } = streamedBody('{"success":true,"data":"', 64 * 1024);
    const answer = await read(() => new Response(stream, { status: 200 }));
    expect(answer).toEqual(TOO_LARGE);
    expect(pulled.cancelled).toBe(true);
    expect(pulled.bytes).toBeLessThan(9 * MiB);
  });

  it('reads a body that comes in pieces, characters cut between them included', async () => {
    const text = JSON.stringify({ success: true, data: { name: 'Zoë ✓ 😀' } });
    const bytes = new TextEncoder().encode(text);
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let i = 0; i < bytes.length; i += 3) controller.enqueue(bytes.slice(i, i + 3));
        controller.close();
      },
    });
    expect(await read(() => new Response(stream))).toEqual({
      ok: true,
      value: { name: 'Zoë ✓ 😀' },
    });
  });
});

describe('the time limit of the settings reads', () => {
  afterEach(() => vi.useRealTimers());

  // Takes the request and never answers: only an abort ends the wait.
  const silent: FetchImpl = (_url, init) =>
    new Promise((_resolve, reject) => {
      init?.signal?.addEventListener('abort', () =>
        reject(new DOMException('aborted', 'AbortError')),
      );
    });
  // Answers the head, then sends nothing more.
  const stalled: FetchImpl = async (_url, init) => {
    const { stream } = streamedBody('{"success":', 0, 0);
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        init?.signal?.addEventListener('abort', () =>
          controller.error(new DOMException('aborted', 'AbortError')),
        );
      },
    });
    void stream.cancel();
    return new Response(body);
  };
  const client = (fetchImpl: FetchImpl) =>
    createAISettingsClient({
      resolveBridgeBase: async () => 'http://localhost:5000',
      fetchImpl,
      secretSender: fetchSender(fetchImpl),
    });
  const TIMED_OUT = {
    ok: false,
    error: { code: 'NETWORK_ERROR', message: 'The Bridge did not answer within 15 seconds.' },
  };

  it.each([
    ['getEffective, no answer', silent, (c: AISettingsClient) => c.getEffective()],
    ['getEffective, a body that stops', stalled, (c: AISettingsClient) => c.getEffective()],
    ['getAdminStatus', silent, (c: AISettingsClient) => c.getAdminStatus()],
  ])('%s ends after 15 s', async (_name, fetchImpl, call) => {
    vi.useFakeTimers();
    let answer: unknown;
    void call(client(fetchImpl)).then((a) => (answer = a));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toEqual(TIMED_OUT);
  });

  it('lets a change take as long as the bridge needs', async () => {
    vi.useFakeTimers();
    const signals: AbortSignal[] = [];
    const watching: FetchImpl = (url, init) => {
      if (init?.signal) signals.push(init.signal);
      return silent(url, init);
    };
    let answer: unknown;
    void client(watching)
      .testConnection('openai')
      .then((a) => (answer = a));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(answer).toBeUndefined();
    expect(signals.map((signal) => signal.aborted)).toEqual([false]);
  });
});

describe('secrets go only through the core', () => {
  const refusal = (code: string, message: string) => ({ ok: false, error: { code, message } });
  const secretCalls = [
    ['listAdminOrganizations', (c: AISettingsClient) => c.listAdminOrganizations('tok')],
    ['enrollAdmin', (c: AISettingsClient) => c.enrollAdmin('org', 'Box', 'tok')],
    [
      'configureProvider',
      (c: AISettingsClient) => c.configureProvider({ provider: 'openai', apiKey: 'sk-1' }),
    ],
  ] as const;
  const delivered =
    (value: BridgeDelivery): SecretSender =>
    async () => ({ ok: true, value });
  const deliveries: [string, SecretSender, unknown][] = [
    [
      'another account holds the far end',
      delivered({ outcome: 'not-ours' }),
      refusal('NETWORK_ERROR', 'The service on port 5000 does not belong to your account.'),
    ],
    [
      'its owner could not be found',
      delivered({ outcome: 'unchecked' }),
      refusal(
        'NETWORK_ERROR',
        'Nothing was sent: who runs the service on port 5000 could not be checked.',
      ),
    ],
    ['nothing answers', delivered({ outcome: 'unreachable' }), failed(NETWORK)],
    [
      'no answer in time',
      delivered({ outcome: 'timed-out' }),
      refusal('NETWORK_ERROR', 'The Bridge did not answer within 15 seconds.'),
    ],
    [
      'an answer past 8 MiB',
      delivered({ outcome: 'too-large', status: 200 }),
      failed(malformed('HTTP 200 body is larger than 8 MiB')),
    ],
    [
      'a redirect',
      delivered({ outcome: 'redirected' }),
      failed(malformed('a redirect, which is not followed')),
    ],
    [
      'an HTML answer',
      delivered({ outcome: 'answered', status: 502, body: '<html>' }),
      failed(malformed('HTTP 502 body is not JSON')),
    ],
    [
      'a failure envelope',
      delivered({
        outcome: 'answered',
        status: 403,
        body: '{"success":false,"error":{"code":"DENIED","message":"No"}}',
      }),
      refusal('DENIED', 'No'),
    ],
    [
      'a refused call',
      async () => ({ ok: false, error: { code: 'rate_limited', message: 'rate-limited: max 10' } }),
      refusal('NETWORK_ERROR', 'Nothing was sent: rate-limited: max 10'),
    ],
    [
      'a call that throws',
      () => Promise.reject(new Error('gone')),
      refusal('NETWORK_ERROR', 'Nothing was sent: Error: gone'),
    ],
    [
      'an answer of another kind',
      async () => ({ ok: true, value: null as unknown as BridgeDelivery }),
      refusal(
        'NETWORK_ERROR',
        'Nothing was sent: who runs the service on port 5000 could not be checked.',
      ),
    ],
  ];

  describe.each(secretCalls)('%s', (_name, call) => {
    it.each(deliveries)('answers when %s', async (_case, secretSender, expected) => {
      const { calls, fetchImpl } = recordingFetch();
      const c = createAISettingsClient({
        resolveBridgeBase: async () => 'http://localhost:5000',
        fetchImpl,
        secretSender,
      });
      expect(await call(c)).toEqual(expected);
      // The page's own fetch never carries it.
      expect(calls).toEqual([]);
    });
  });

  it('hands the core the whole request as the page built it', async () => {
    const secretSender = vi.fn(
      delivered({ outcome: 'answered', status: 200, body: '{"success":true}' }),
    );
    const c = createAISettingsClient({
      resolveBridgeBase: async () => 'http://[::1]:5103/',
      secretSender,
    });
    await c.enrollAdmin('org', 'Box', 'tok');
    await c.listAdminOrganizations('tok');
    expect(secretSender.mock.calls).toEqual([
      [
        {
          url: 'http://[::1]:5103/api/ai/admin/enrollment/start',
          method: 'POST',
          headers: { authorization: 'Bearer tok', 'content-type': 'application/json' },
          body: '{"tenantId":"org","displayName":"Box"}',
        },
      ],
      [
        {
          url: 'http://[::1]:5103/api/ai/admin/organizations',
          method: 'GET',
          headers: { authorization: 'Bearer tok' },
          body: undefined,
        },
      ],
    ]);
  });

  it('names the port of the base in its refusal', async () => {
    const c = createAISettingsClient({
      resolveBridgeBase: async () => 'http://127.0.0.1',
      secretSender: delivered({ outcome: 'not-ours' }),
    });
    expect(await c.listAdminOrganizations('tok')).toEqual(
      refusal('NETWORK_ERROR', 'The service on port 80 does not belong to your account.'),
    );
  });

  it('sends nothing through the core for calls without a secret', async () => {
    const { calls, fetchImpl } = recordingFetch();
    const secretSender = vi.fn(delivered({ outcome: 'unreachable' }));
    const c = createAISettingsClient({
      resolveBridgeBase: async () => 'http://localhost:5000',
      fetchImpl,
      secretSender,
    });
    await c.getEffective();
    await c.getAdminStatus();
    await c.syncAdmin();
    await c.testConnection('openai');
    expect(secretSender).not.toHaveBeenCalled();
    expect(calls).toHaveLength(4);
  });

  it('sends nothing for a base outside the allow list', async () => {
    const secretSender = vi.fn(delivered({ outcome: 'unreachable' }));
    const c = createAISettingsClient({
      resolveBridgeBase: async () => 'http://bridge.example.com',
      secretSender,
    });
    expect(await c.listAdminOrganizations('tok')).toEqual(failed(NETWORK));
    expect(secretSender).not.toHaveBeenCalled();
  });

  it('asks the core by default', async () => {
    const core = installFakeCore();
    core.invoke.mockResolvedValueOnce({ outcome: 'not-ours' });
    const { calls, fetchImpl } = recordingFetch();
    const c = createAISettingsClient({
      resolveBridgeBase: async () => 'http://localhost:5000',
      fetchImpl,
    });
    expect(await c.listAdminOrganizations('tok')).toEqual(
      refusal('NETWORK_ERROR', 'The service on port 5000 does not belong to your account.'),
    );
    expect(core.invoke.mock.calls).toEqual([
      [
        'bridge_request',
        {
          url: 'http://localhost:5000/api/ai/admin/organizations',
          method: 'GET',
          headers: { authorization: 'Bearer tok' },
        },
      ],
    ]);
    expect(calls).toEqual([]);
  });
});
