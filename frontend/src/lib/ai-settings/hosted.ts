import type { EffectiveAiSettings } from '../bridge-client';
import { findNimbraSetting, settingBoolean, settingString } from './readers';

export interface HostedInferenceView {
  environment: string;
  activationState: string;
  reason: string;
  enabled: boolean;
  callReady: boolean;
  // The form shows only when every field it edits is known to the bridge.
  form: { provider: string; model: string; workspaceId: string; authorized: boolean } | undefined;
}

// Read-only here: the launcher offers no change of the hosted lane.
export function hostedInferenceView(
  settings: EffectiveAiSettings | undefined,
): HostedInferenceView | undefined {
  const entry = (name: string) => findNimbraSetting(settings, `hostedInference.${name}`);
  const environment = entry('environment');
  if (!environment) return undefined;
  const formEntries = ['provider', 'model', 'workspaceId', 'workspaceAdminAuthorized'].map(entry);
  return {
    environment: settingString(environment) ?? 'Unknown',
    activationState: (settingString(entry('activationState')) ?? 'disabled').replace(/-/g, ' '),
    reason:
      settingString(entry('reason')) ?? 'Hosted inference is unavailable in this environment.',
    enabled: settingBoolean(entry('enabled')),
    callReady: settingBoolean(entry('callReady')),
    form: formEntries.every((item) => item !== undefined)
      ? {
          provider: settingString(entry('provider')) ?? 'tessary-hosted',
          model: settingString(entry('model')) ?? 'automatic',
          workspaceId: settingString(entry('workspaceId')) ?? '',
          authorized: settingBoolean(entry('workspaceAdminAuthorized')),
        }
      : undefined,
  };
}
