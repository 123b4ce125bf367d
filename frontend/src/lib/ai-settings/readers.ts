import type { AiProviderState, AiSettingEntry, EffectiveAiSettings } from '../bridge-client';

// Readers of the effective settings. Values beyond the checked shape are read defensively:
// a field of the wrong type counts as missing.

export function findNimbraSetting(
  settings: EffectiveAiSettings | undefined,
  key: string,
): AiSettingEntry | undefined {
  return settings?.settings.find((entry) => entry.key === key);
}

export function settingString(entry: AiSettingEntry | undefined): string | undefined {
  return typeof entry?.value === 'string' ? entry.value : undefined;
}

export function settingBoolean(entry: AiSettingEntry | undefined): boolean {
  return entry?.value === true;
}

export function settingNumber(entry: AiSettingEntry | undefined, fallback: number): number {
  const value = entry?.value;
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

// A missing entry is not writable: its own control stays disabled.
export function isWritable(entry: AiSettingEntry | undefined): boolean {
  return entry?.authority.writable === true;
}

// Only an entry that says so blocks a save; a missing one does not.
export function saysNotWritable(entry: AiSettingEntry | undefined): boolean {
  return entry !== undefined && entry.authority.writable === false;
}

export function allowedValuesOf(entry: AiSettingEntry | undefined): unknown[] | undefined {
  const values = entry?.authority.allowedValues;
  return Array.isArray(values) ? values : undefined;
}

export function allowedRangeOf(entry: AiSettingEntry | undefined): {
  minimum?: number;
  maximum?: number;
} {
  const range = entry?.authority.allowedRange;
  if (typeof range !== 'object' || range === null) return {};
  const { minimum, maximum } = range as Record<string, unknown>;
  return {
    minimum: typeof minimum === 'number' ? minimum : undefined,
    maximum: typeof maximum === 'number' ? maximum : undefined,
  };
}

export function lockReasonOf(entry: AiSettingEntry | undefined): string | undefined {
  const reason = entry?.authority.lockReason;
  return typeof reason === 'string' && reason !== '' ? reason : undefined;
}

export function isManagedByOrganization(entry: AiSettingEntry | undefined): boolean {
  return entry?.effectiveScope === 'organization';
}

export function policySourcePath(settings: EffectiveAiSettings | undefined): string | undefined {
  const path = settings?.policy.sourcePath;
  return typeof path === 'string' ? path : undefined;
}

export function textField(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export function findProvider(
  settings: EffectiveAiSettings | undefined,
  id: string,
): AiProviderState | undefined {
  return settings?.providers.find((provider) => provider.id === id);
}
