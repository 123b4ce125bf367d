import { describe, expect, it, vi } from 'vitest';
import {
  createAISettingsClient,
  createBridgeEnvelope,
  createConnectionResolver,
  isAllowedBridgeBase,
  sendBridgeRequest,
  type AISettingsClient,
  type BridgeSender,
  type SentRequest,
} from '.';
import type { BridgeDelivery } from '../commands';
import { effectiveAiSettingsShape } from './payloads';
import { record, text } from './shape';
import { effectiveSettings, settingEntry } from '../../test/ai-settings';
import { installFakeCore } from '../../test/fake-core';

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

function reply(status: number, body: string): BridgeDelivery {
  return { outcome: 'answered', status, body };
}

// The core played by the test: every request it is handed, answered with `respond`'s delivery.
function recordingSender(
  respond: () => BridgeDelivery | Promise<BridgeDelivery> = () => reply(200, '{"success":true}'),
) {
  const calls: SentRequest[] = [];
  const sender: BridgeSender = async (request) => {
    calls.push(request);
    return { ok: true, value: await respond() };
  };
  return { calls, sender };
}

const delivered =
  (value: BridgeDelivery): BridgeSender =>
  async () => ({ ok: true, value });

describe('a bridge request', () => {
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
    ['a refused connection', (): BridgeDelivery => ({ outcome: 'unreachable' }), failed(NETWORK)],
  ])('answers %s', async (_name, respond, expected) => {
    const { sender } = recordingSender(respond);
    const answer = await sendBridgeRequest(
      { resolveBridgeBase: base('http://localhost:5000'), sender },
      { method: 'GET', path: '/api/ai/settings/effective' },
    );
    expect(answer).toEqual(expected);
  });

  it.each([
    ['a base outside the allow list', base('http://bridge.example.com')],
    ['a base that cannot be resolved', () => Promise.reject(new Error('x'))],
  ])('fails %s as a network error without sending', async (_name, resolveBridgeBase) => {
    const { calls, sender } = recordingSender();
    const answer = await sendBridgeRequest(
      { resolveBridgeBase, sender },
      { method: 'PUT', path: '/api/ai/config', body: { apiKey: 'sk-secret' } },
    );
    expect(answer).toEqual(failed(NETWORK));
    expect(calls).toEqual([]);
  });

  it('joins the base without a doubled slash and sends JSON with given headers winning', async () => {
    const { calls, sender } = recordingSender();
    await sendBridgeRequest(
      { resolveBridgeBase: base('http://127.0.0.1:5000/'), sender },
      {
        method: 'POST',
        path: '/api/ai/admin/enrollment/start',
        headers: { 'content-type': 'application/vnd.test+json', authorization: 'Bearer t' },
        body: { tenantId: 'org', displayName: 'Box' },
      },
    );
    expect(calls).toEqual([
      {
        url: 'http://127.0.0.1:5000/api/ai/admin/enrollment/start',
        method: 'POST',
        headers: { 'content-type': 'application/vnd.test+json', authorization: 'Bearer t' },
        body: '{"tenantId":"org","displayName":"Box"}',
      },
    ]);
  });

  it.each([
    ['no body and no time limit', {}, { headers: {} }],
    ['the time limit of its transport', { timeoutMs: 4000 }, { headers: {}, timeoutMs: 4000 }],
  ])('hands the core %s', async (_name, transport, expected) => {
    const { calls, sender } = recordingSender();
    await sendBridgeRequest(
      { resolveBridgeBase: base('http://localhost:5101'), sender, ...transport },
      { method: 'POST', path: '/api/ai/agent-runs/r1/stop' },
    );
    expect(calls).toEqual([
      { url: 'http://localhost:5101/api/ai/agent-runs/r1/stop', method: 'POST', ...expected },
    ]);
  });
});

describe('the AI settings client', () => {
  const client = (sender: BridgeSender) =>
    createAISettingsClient({ resolveBridgeBase: async () => 'http://localhost:5000', sender });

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
    const { calls, sender } = recordingSender();
    await call(client(sender));
    expect(calls).toHaveLength(1);
    expect(calls[0].method).toBe(method);
    expect(calls[0].url).toBe(`http://localhost:5000${path}`);
    expect(calls[0].body).toBe(body);
    expect(calls[0].headers).toEqual(body ? { 'Content-Type': 'application/json' } : {});
    // Reads that screens wait on end in 15 s; a change waits for the bridge.
    expect(calls[0].timeoutMs).toBe(method === 'GET' ? 15_000 : undefined);
  });

  it('sends the bearer token only on the two admin calls that need it', async () => {
    const { calls, sender } = recordingSender();
    const c = client(sender);
    await c.listAdminOrganizations('tok-1');
    await c.enrollAdmin('org-1', 'My box', 'tok-1');
    expect(calls).toEqual([
      {
        url: 'http://localhost:5000/api/ai/admin/organizations',
        method: 'GET',
        headers: { Authorization: 'Bearer tok-1' },
        timeoutMs: 15_000,
      },
      {
        url: 'http://localhost:5000/api/ai/admin/enrollment/start',
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok-1' },
        body: '{"tenantId":"org-1","displayName":"My box"}',
      },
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
    const { sender } = recordingSender(() => reply(200, JSON.stringify({ success: true, data })));
    expect(await call(client(sender))).toEqual(failed(WRONG_SHAPE));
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
    const { sender } = recordingSender(() => reply(200, JSON.stringify({ success: true, data })));
    expect(await client(sender).getAdminStatus()).toEqual({ ok: true, value: data });
  });
});

describe('every request goes through the core', () => {
  const refusal = (code: string, message: string) => ({ ok: false, error: { code, message } });
  // Reads, changes without a secret, and the calls that carry the token or a key alike.
  const calls = [
    ['getEffective', (c: AISettingsClient) => c.getEffective()],
    ['stopAllRuns', (c: AISettingsClient) => c.stopAllRuns()],
    ['setAutonomy', (c: AISettingsClient) => c.setAutonomy('advisory', 'r1')],
    ['disconnectAdmin', (c: AISettingsClient) => c.disconnectAdmin()],
    ['listAdminOrganizations', (c: AISettingsClient) => c.listAdminOrganizations('tok')],
    ['enrollAdmin', (c: AISettingsClient) => c.enrollAdmin('org', 'Box', 'tok')],
    [
      'configureProvider',
      (c: AISettingsClient) => c.configureProvider({ provider: 'openai', apiKey: 'sk-1' }),
    ],
  ] as const;
  const deliveries: [string, BridgeSender, unknown][] = [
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
      'an answer past 8 MiB',
      delivered({ outcome: 'too-large', status: 201 }),
      failed(malformed('HTTP 201 body is larger than 8 MiB')),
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
      async () => ({
        ok: false,
        error: { code: 'server', message: 'refused: too many bridge requests at once' },
      }),
      refusal('NETWORK_ERROR', 'Nothing was sent: refused: too many bridge requests at once'),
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

  describe.each(calls)('%s', (_name, call) => {
    it.each(deliveries)('answers when %s', async (_case, sender, expected) => {
      const c = createAISettingsClient({
        resolveBridgeBase: async () => 'http://localhost:5000',
        sender,
      });
      expect(await call(c)).toEqual(expected);
    });
  });

  it.each([
    [
      'a read',
      (c: AISettingsClient) => c.getEffective(),
      'The Bridge did not answer within 15 seconds.',
    ],
    ['a change', (c: AISettingsClient) => c.stopAllRuns(), "Can't reach the Bridge"],
  ])('reads a time-out of %s by its own limit', async (_name, call, message) => {
    const c = createAISettingsClient({
      resolveBridgeBase: async () => 'http://localhost:5000',
      sender: delivered({ outcome: 'timed-out' }),
    });
    expect(await call(c)).toEqual(refusal('NETWORK_ERROR', message));
  });

  it('names the port of the base in its refusal', async () => {
    const c = createAISettingsClient({
      resolveBridgeBase: async () => 'http://127.0.0.1',
      sender: delivered({ outcome: 'not-ours' }),
    });
    expect(await c.stopAllRuns()).toEqual(
      refusal('NETWORK_ERROR', 'The service on port 80 does not belong to your account.'),
    );
  });

  it('sends nothing for a base outside the allow list', async () => {
    const sender = vi.fn(delivered({ outcome: 'unreachable' }));
    const c = createAISettingsClient({
      resolveBridgeBase: async () => 'http://bridge.example.com',
      sender,
    });
    expect(await c.listAdminOrganizations('tok')).toEqual(failed(NETWORK));
    expect(await c.getEffective()).toEqual(failed(NETWORK));
    expect(sender).not.toHaveBeenCalled();
  });

  it('asks the core by default, and never the page fetch', async () => {
    const core = installFakeCore();
    core.invoke.mockResolvedValueOnce({ outcome: 'not-ours' });
    core.invoke.mockResolvedValueOnce({
      outcome: 'answered',
      status: 200,
      body: '{"success":true,"data":{"stoppedRuns":2}}',
    });
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    try {
      const c = createAISettingsClient({ resolveBridgeBase: async () => 'http://localhost:5000' });
      expect(await c.listAdminOrganizations('tok')).toEqual(
        refusal('NETWORK_ERROR', 'The service on port 5000 does not belong to your account.'),
      );
      expect(await c.stopAllRuns()).toEqual({ ok: true, value: { stoppedRuns: 2 } });
      expect(core.invoke.mock.calls).toEqual([
        [
          'bridge_request',
          {
            url: 'http://localhost:5000/api/ai/admin/organizations',
            method: 'GET',
            headers: { Authorization: 'Bearer tok' },
            timeoutMs: 15_000,
          },
        ],
        [
          'bridge_request',
          { url: 'http://localhost:5000/api/ai/agent-runs/stop-all', method: 'POST', headers: {} },
        ],
      ]);
      expect(fetch).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
