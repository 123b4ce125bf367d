import { useCallback, useMemo } from 'react';
import { err } from '../result';
import {
  MALFORMED_RESPONSE,
  refusalText,
  SETTINGS_REVISION_CONFLICT,
  unexpectedResponseText,
  useBridgeCall,
  type AISettingsClient,
  type BridgeResult,
  type ConfigureProviderBody,
  type EffectiveAiSettings,
  type OperationsValues,
} from '../bridge-client';

export interface SettingsActionResult {
  success: boolean;
  message: string;
  value?: string;
}

export interface SupportBundleResult {
  result: SettingsActionResult;
  bundle?: unknown;
}

export interface AISettingsState {
  settings: EffectiveAiSettings | undefined;
  loading: boolean;
  error: string | undefined;
  refresh: () => Promise<void>;
  configureProvider: (body: ConfigureProviderBody) => Promise<SettingsActionResult>;
  removeCredential: (providerId: string) => Promise<SettingsActionResult>;
  testConnection: (providerId: string) => Promise<SettingsActionResult>;
  testCapability: (providerId: string) => Promise<SettingsActionResult>;
  revealTarget: (providerId: string) => Promise<SettingsActionResult>;
  setAutonomy: (level: string) => Promise<SettingsActionResult>;
  setCapabilityOverride: (enabled: boolean) => Promise<SettingsActionResult>;
  setOperations: (values: OperationsValues) => Promise<SettingsActionResult>;
  stopAllRuns: () => Promise<SettingsActionResult>;
  exportSupportBundle: () => Promise<SupportBundleResult>;
}

const REFUSED = 'The Bridge refused this settings change.';
// A success that carries no settings would leave the surface loading for ever.
export const NO_SETTINGS = 'a success without any settings';

export function stoppedRunsMessage(count: unknown): string {
  const n = typeof count === 'number' && Number.isFinite(count) ? count : 0;
  return `${n} background run${n === 1 ? '' : 's'} stopped.`;
}

// The bridge owns these settings: every change names the revision it was based on, and a stale
// one reloads the settings before the refusal is shown, so the user retries on fresh values.
export function useAISettings(client: AISettingsClient): AISettingsState {
  const load = useCallback(async (): Promise<BridgeResult<EffectiveAiSettings>> => {
    const answer = await client.getEffective();
    return answer.ok && answer.value === undefined
      ? err({ code: MALFORMED_RESPONSE, message: unexpectedResponseText(NO_SETTINGS) })
      : answer;
  }, [client]);
  const { data: settings, loading, error, refetch } = useBridgeCall(load);
  const revision = settings?.revision ?? '';

  return useMemo(() => {
    const answer = async <T>(
      send: () => Promise<BridgeResult<T>>,
      success: (data: T | undefined) => string,
      fallback: string,
      reloadOnConflict: boolean,
    ): Promise<SettingsActionResult> => {
      const reply = await send();
      if (reply.ok) return { success: true, message: success(reply.value) };
      if (reloadOnConflict && reply.error?.code === SETTINGS_REVISION_CONFLICT) await refetch();
      return { success: false, message: reply.error?.message || fallback };
    };
    const fixed = (text: string) => () => text;

    return {
      settings,
      loading,
      error: error?.message,
      refresh: refetch,
      configureProvider: (body) =>
        answer(
          () =>
            client.configureProvider(
              revision === '' ? body : { ...body, expectedRevision: revision },
            ),
          fixed('Provider updated.'),
          REFUSED,
          true,
        ),
      removeCredential: (id) =>
        answer(
          () => client.removeCredential(id, revision),
          fixed('Credential removed.'),
          REFUSED,
          true,
        ),
      testConnection: (id) =>
        answer(() => client.testConnection(id), fixed('Connection is ready.'), REFUSED, false),
      testCapability: (id) =>
        answer(
          () => client.testCapability(id, revision),
          fixed('Capability evidence updated.'),
          REFUSED,
          true,
        ),
      revealTarget: async (id) => {
        const reply = await client.revealTarget(id);
        if (!reply.ok) {
          return {
            success: false,
            message: reply.error?.message || 'The Bridge refused to reveal this target.',
          };
        }
        const endpoint = reply.value?.endpoint;
        const result: SettingsActionResult = {
          success: true,
          message: 'Private target revealed for editing.',
        };
        if (typeof endpoint === 'string') result.value = endpoint;
        return result;
      },
      setAutonomy: (level) =>
        answer(
          () => client.setAutonomy(level, revision),
          fixed('Maximum autonomy updated.'),
          REFUSED,
          true,
        ),
      setCapabilityOverride: (enabled) =>
        answer(
          () => client.setCapabilityOverride(enabled, revision),
          fixed('Capability override updated.'),
          REFUSED,
          true,
        ),
      setOperations: (values) =>
        answer(
          () => client.setOperations(values, revision),
          fixed('Operations policy updated.'),
          REFUSED,
          true,
        ),
      stopAllRuns: () =>
        answer(
          () => client.stopAllRuns(),
          (data) => stoppedRunsMessage(data?.stoppedRuns),
          'Background runs could not be stopped.',
          false,
        ),
      exportSupportBundle: async () => {
        const reply = await client.exportSupportBundle();
        if (reply.ok && reply.value !== undefined) {
          return {
            result: { success: true, message: 'Redacted support bundle prepared.' },
            bundle: reply.value,
          };
        }
        return {
          result: {
            success: false,
            message: refusalText(reply) || 'The support bundle could not be prepared.',
          },
        };
      },
    };
  }, [client, settings, loading, error, refetch, revision]);
}
