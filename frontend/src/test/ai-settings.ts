import { vi } from 'vitest';
import type { AISettingsClient, BridgeResult } from '../lib/bridge-client';

// Sample payloads of the AI settings routes, shaped like a real bridge's answers.
export function settingEntry(key: string, value: unknown, extra: Record<string, unknown> = {}) {
  return {
    key,
    valueType: typeof value,
    value,
    effectiveScope: 'device',
    provenance: { kind: 'default', sourceReference: 'built-in' },
    authority: { writable: true, writer: 'device', persistence: 'bridge' },
    redaction: { class: 'public', masked: false, revealAllowed: false },
    enforcement: { state: 'enforced', owner: 'bridge' },
    ...extra,
  };
}

export function authority(extra: Record<string, unknown>) {
  return { authority: { writable: true, writer: 'device', persistence: 'bridge', ...extra } };
}

export function effectiveSettings(overrides: Record<string, unknown> = {}) {
  return {
    contractVersion: 1,
    revision: 'r1',
    resolvedAt: '2024-05-01T10:00:00Z',
    settings: [
      settingEntry('provider.active', 'local'),
      settingEntry('provider.local.model', null),
      settingEntry('provider.openai.model', null),
      settingEntry('provider.openai.credential', null),
    ],
    providers: [{ id: 'local', active: true, configured: true, isLocal: true }],
    actions: [{ id: 'managed-inference', label: 'Managed', available: false }],
    policy: { present: false, invalid: false },
    ...overrides,
  };
}

const ok = (data?: unknown): BridgeResult<never> =>
  ({ ok: true, value: data }) as BridgeResult<never>;

// A client whose every operation is a spy answering success; tests replace single answers.
export function fakeAISettingsClient(settings: unknown = effectiveSettings()) {
  const client = {
    getEffective: vi.fn(async () => ok(settings)),
    configureProvider: vi.fn(async () => ok()),
    removeCredential: vi.fn(async () => ok()),
    testConnection: vi.fn(async () => ok()),
    testCapability: vi.fn(async () => ok()),
    revealTarget: vi.fn(async () => ok({ endpoint: 'https://gpu.internal:8443/v1' })),
    setAutonomy: vi.fn(async () => ok()),
    setCapabilityOverride: vi.fn(async () => ok()),
    setOperations: vi.fn(async () => ok(settings)),
    stopAllRuns: vi.fn(async () => ok({ stoppedRuns: 2 })),
    exportSupportBundle: vi.fn(async () => ok({ bundle: 'yes' })),
    getAdminStatus: vi.fn(async () =>
      ok({ featureEnabled: true, managementMode: 'standalone', enrolled: false }),
    ),
    listAdminOrganizations: vi.fn(async () =>
      ok([{ id: 'org-1', name: 'Northwind', slug: 'northwind', role: 'admin' }]),
    ),
    enrollAdmin: vi.fn(async () =>
      ok({
        featureEnabled: true,
        managementMode: 'managed',
        enrolled: true,
        deviceStatus: 'pending',
      }),
    ),
    syncAdmin: vi.fn(async () =>
      ok({
        featureEnabled: true,
        managementMode: 'managed',
        enrolled: true,
        deviceStatus: 'active',
      }),
    ),
    disconnectAdmin: vi.fn(async () => ok()),
  };
  return client satisfies Record<keyof AISettingsClient, unknown>;
}

export function asClient(fake: ReturnType<typeof fakeAISettingsClient>): AISettingsClient {
  return fake as unknown as AISettingsClient;
}

interface FakeBridgeOptions {
  settings?: ReturnType<typeof effectiveSettings>;
}

// What the fake bridge answers to a support-bundle export.
export const supportBundle = {
  format: 'tessary-nimbra-support/1',
  settingsRevision: 'r1',
  providers: [{ id: 'local', active: true, credential: 'absent' }],
};

// A bridge behind the page's fetch: keeps a revision, records what was sent and marks a
// credential present when a key arrives.
export function fakeBridgeFetch({ settings = effectiveSettings() }: FakeBridgeOptions = {}) {
  let current = structuredClone(settings);
  let revision = 1;
  const sent: { method: string; url: string; body?: string }[] = [];
  const reply = (body: unknown, status = 200) =>
    new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    const method = init?.method ?? 'GET';
    sent.push({ method, url, body: init?.body as string | undefined });
    const path = new URL(url).pathname;
    if (method === 'GET' && path === '/api/ai/settings/effective') {
      return reply({ success: true, data: current, error: null });
    }
    if (method === 'GET' && path === '/api/ai/admin/status') {
      return reply({
        success: true,
        data: { featureEnabled: false, managementMode: 'standalone', enrolled: false },
      });
    }
    const body = init?.body ? (JSON.parse(init.body as string) as Record<string, unknown>) : {};
    if ('expectedRevision' in body && body.expectedRevision !== current.revision) {
      return reply(
        {
          success: false,
          error: { code: 'SETTINGS_REVISION_CONFLICT', message: 'Settings changed elsewhere.' },
        },
        409,
      );
    }
    if (method === 'POST' && path === '/api/ai/settings/support-bundle') {
      return reply({ success: true, data: supportBundle, error: null });
    }
    if (method === 'PUT' && path === '/api/ai/config') {
      revision += 1;
      const provider = String(body.provider);
      current = {
        ...current,
        revision: `r${revision}`,
        settings: current.settings.map((entry) => {
          if (entry.key === 'provider.active') return { ...entry, value: provider };
          if (entry.key === `provider.${provider}.credential` && body.apiKey) {
            return { ...entry, value: 'present' };
          }
          return entry;
        }),
        providers: [
          { id: provider, active: true, configured: true, isLocal: provider === 'local' },
        ],
      };
      return reply({ success: true, data: null, error: null });
    }
    return reply({ success: true, data: null, error: null });
  });
  return {
    fetch,
    sent,
    // A change made behind the page's back.
    bumpRevision() {
      revision += 1;
      current = { ...current, revision: `r${revision}` };
    },
  };
}
