import { vi } from 'vitest';
import type { AISettingsClient, BridgeEnvelope } from '../lib/bridge-client';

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
    settings: [settingEntry('provider.active', 'local')],
    providers: [{ id: 'local', active: true, configured: true, isLocal: true }],
    actions: [{ id: 'managed-inference', label: 'Managed', available: false }],
    policy: { present: false, invalid: false },
    ...overrides,
  };
}

const ok = (data?: unknown): BridgeEnvelope<never> =>
  (data === undefined ? { success: true } : { success: true, data }) as BridgeEnvelope<never>;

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
