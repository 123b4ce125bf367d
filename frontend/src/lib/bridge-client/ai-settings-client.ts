import type { BridgeResult } from './envelope';
import { resolveBridgeBase as launcherBridgeBase } from './connection';
import {
  adminOrganizationsShape,
  adminStatusShape,
  effectiveAiSettingsShape,
  type AdminOrganization,
  type AdminStatus,
  type EffectiveAiSettings,
  type OperationsValues,
} from './payloads';
import { sendBridgeRequest, type BridgeRequest, type BridgeSender } from './request';

// The provider form's fields, in the order the form supplies them.
export interface ConfigureProviderBody {
  provider: string;
  model?: string;
  apiKey?: string;
  endpoint?: string;
  locus?: string;
  deployment?: string;
}

export interface AISettingsClient {
  getEffective(): Promise<BridgeResult<EffectiveAiSettings>>;
  configureProvider(
    body: ConfigureProviderBody & { expectedRevision?: string },
  ): Promise<BridgeResult<unknown>>;
  removeCredential(providerId: string, expectedRevision: string): Promise<BridgeResult<unknown>>;
  testConnection(providerId: string): Promise<BridgeResult<unknown>>;
  testCapability(providerId: string, expectedRevision: string): Promise<BridgeResult<unknown>>;
  revealTarget(providerId: string): Promise<BridgeResult<{ endpoint?: unknown }>>;
  setAutonomy(maxAutonomy: string, expectedRevision: string): Promise<BridgeResult<unknown>>;
  setCapabilityOverride(enabled: boolean, expectedRevision: string): Promise<BridgeResult<unknown>>;
  setOperations(
    values: OperationsValues,
    expectedRevision: string,
  ): Promise<BridgeResult<EffectiveAiSettings>>;
  stopAllRuns(): Promise<BridgeResult<{ stoppedRuns?: unknown }>>;
  exportSupportBundle(): Promise<BridgeResult<unknown>>;
  getAdminStatus(): Promise<BridgeResult<AdminStatus>>;
  listAdminOrganizations(accessToken: string): Promise<BridgeResult<AdminOrganization[]>>;
  enrollAdmin(
    tenantId: string,
    displayName: string,
    accessToken: string,
  ): Promise<BridgeResult<AdminStatus>>;
  syncAdmin(): Promise<BridgeResult<AdminStatus>>;
  disconnectAdmin(): Promise<BridgeResult<unknown>>;
}

export interface AISettingsClientOptions {
  resolveBridgeBase: () => Promise<string>;
  // By default the core, which sends every request to a bridge of this account only.
  sender?: BridgeSender;
}

// Reads that screens wait on with a loading state end by then, whatever the bridge does.
export const SETTINGS_READ_TIMEOUT_MS = 15_000;

const enc = encodeURIComponent;

export function createAISettingsClient({
  resolveBridgeBase,
  sender,
}: AISettingsClientOptions): AISettingsClient {
  const transport = { resolveBridgeBase, sender };
  const send = <T>(request: BridgeRequest) =>
    sendBridgeRequest<T>(
      request.method === 'GET' ? { ...transport, timeoutMs: SETTINGS_READ_TIMEOUT_MS } : transport,
      request,
    );
  const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });
  const provider = (id: string) => `/api/ai/config/providers/${enc(id)}`;

  return {
    getEffective: () =>
      send({ method: 'GET', path: '/api/ai/settings/effective', shape: effectiveAiSettingsShape }),
    // The body is passed as the form built it: its key order is the wire's. It may carry a key
    // or a private endpoint.
    configureProvider: (body) => send({ method: 'PUT', path: '/api/ai/config', body }),
    removeCredential: (id, expectedRevision) =>
      send({
        method: 'DELETE',
        path: `${provider(id)}/credential?expectedRevision=${enc(expectedRevision)}`,
      }),
    testConnection: (id) => send({ method: 'POST', path: `${provider(id)}/test-connection` }),
    testCapability: (id, expectedRevision) =>
      send({
        method: 'POST',
        path: '/api/ai/config/probe',
        body: { provider: id, expectedRevision },
      }),
    revealTarget: (id) =>
      send({
        method: 'POST',
        path: `${provider(id)}/target/reveal`,
        body: { acknowledgePrivateTarget: true },
      }),
    setAutonomy: (maxAutonomy, expectedRevision) =>
      send({
        method: 'PUT',
        path: '/api/ai/config/autonomy',
        body: { maxAutonomy, expectedRevision },
      }),
    setCapabilityOverride: (enabled, expectedRevision) =>
      send({
        method: 'PUT',
        path: '/api/ai/config/agent-override',
        body: { enabled, expectedRevision },
      }),
    setOperations: (values, expectedRevision) =>
      send({
        method: 'PUT',
        path: '/api/ai/config/operations',
        body: {
          maxSteps: values.maxSteps,
          maxWallClockSeconds: values.maxWallClockSeconds,
          maxConcurrentBackground: values.maxConcurrentBackground,
          retentionDays: values.retentionDays,
          maxThreads: values.maxThreads,
          expectedRevision,
        },
        shape: effectiveAiSettingsShape,
      }),
    stopAllRuns: () => send({ method: 'POST', path: '/api/ai/agent-runs/stop-all' }),
    exportSupportBundle: () => send({ method: 'POST', path: '/api/ai/settings/support-bundle' }),
    getAdminStatus: () =>
      send({ method: 'GET', path: '/api/ai/admin/status', shape: adminStatusShape }),
    listAdminOrganizations: (token) =>
      send({
        method: 'GET',
        path: '/api/ai/admin/organizations',
        headers: bearer(token),
        shape: adminOrganizationsShape,
      }),
    enrollAdmin: (tenantId, displayName, token) =>
      send({
        method: 'POST',
        path: '/api/ai/admin/enrollment/start',
        headers: bearer(token),
        body: { tenantId, displayName },
        shape: adminStatusShape,
      }),
    syncAdmin: () => send({ method: 'POST', path: '/api/ai/admin/sync', shape: adminStatusShape }),
    disconnectAdmin: () => send({ method: 'DELETE', path: '/api/ai/admin/enrollment' }),
  };
}

export const aiSettingsClient = createAISettingsClient({ resolveBridgeBase: launcherBridgeBase });
