import type { EffectiveAiSettings, OperationsValues } from '../bridge-client';
import {
  allowedRangeOf,
  allowedValuesOf,
  findNimbraSetting,
  isManagedByOrganization,
  isWritable,
  settingNumber,
  textField,
} from './readers';

export interface OperationsField {
  field: keyof OperationsValues;
  key: string;
  block: 'Run boundaries' | 'Conversation history';
  label: string;
  fallback: number;
  choices: readonly number[];
  format: (value: number) => string;
}

export const OPERATIONS_FIELDS: readonly OperationsField[] = [
  {
    field: 'maxSteps',
    key: 'agent.run.maxSteps',
    block: 'Run boundaries',
    label: 'Maximum steps',
    fallback: 5,
    choices: [1, 3, 5, 10],
    format: (n) => `${n} turns`,
  },
  {
    field: 'maxWallClockSeconds',
    key: 'agent.run.maxWallClockSeconds',
    block: 'Run boundaries',
    label: 'Wall-clock limit',
    fallback: 600,
    choices: [30, 120, 300, 600, 1800],
    format: (n) => (n < 60 ? `${n} sec` : `${n / 60} min`),
  },
  {
    field: 'maxConcurrentBackground',
    key: 'agent.run.maxConcurrentBackground',
    block: 'Run boundaries',
    label: 'Background concurrency',
    fallback: 1,
    choices: [0, 1, 2, 3, 4],
    format: (n) => `${n} runs`,
  },
  {
    field: 'retentionDays',
    key: 'history.retentionDays',
    block: 'Conversation history',
    label: 'Keep history',
    fallback: 30,
    choices: [0, 7, 30, 90],
    format: (n) => (n === 0 ? 'This session only' : `${n} days`),
  },
  {
    field: 'maxThreads',
    key: 'history.maxThreads',
    block: 'Conversation history',
    label: 'Maximum conversations',
    fallback: 50,
    choices: [0, 25, 50, 100, 200],
    format: (n) => (n === 0 ? 'No persistence' : `${n} conversations`),
  },
];

export function operationsFromSettings(
  settings: EffectiveAiSettings | undefined,
): OperationsValues {
  const values = {} as OperationsValues;
  for (const field of OPERATIONS_FIELDS) {
    values[field.field] = settingNumber(findNimbraSetting(settings, field.key), field.fallback);
  }
  return values;
}

// The fixed choices plus the current value, trimmed to what the bridge allows.
export function offeredChoices(
  field: OperationsField,
  current: number,
  settings: EffectiveAiSettings | undefined,
): number[] {
  const entry = findNimbraSetting(settings, field.key);
  const allowed = (allowedValuesOf(entry) ?? []).map(Number);
  const { minimum, maximum } = allowedRangeOf(entry);
  return [...new Set([...field.choices, current])]
    .filter((n) => allowed.length === 0 || allowed.includes(n))
    .filter(
      (n) => (minimum === undefined || n >= minimum) && (maximum === undefined || n <= maximum),
    )
    .sort((a, b) => a - b);
}

export function isOperationsFieldWritable(
  field: OperationsField,
  settings: EffectiveAiSettings | undefined,
): boolean {
  return isWritable(findNimbraSetting(settings, field.key));
}

export function operationsManagedByOrganization(
  settings: EffectiveAiSettings | undefined,
): boolean {
  return OPERATIONS_FIELDS.some((field) =>
    isManagedByOrganization(findNimbraSetting(settings, field.key)),
  );
}

export function computeLine(settings: EffectiveAiSettings | undefined): string {
  const active = settings?.providers.find((provider) => provider.active === true);
  if (!active) return 'No inference provider is active.';
  if (active.isLocal === true) return 'This device supplies inference compute.';
  if (active.locus === 'in-network') return 'Your in-network endpoint supplies inference compute.';
  return 'Your provider account supplies inference compute and billing.';
}

export function managedInferenceReason(settings: EffectiveAiSettings | undefined): string {
  const action = settings?.actions.find((candidate) => candidate.id === 'managed-inference');
  return (
    textField(action?.reason) ??
    'Tessary-managed inference is unavailable until hard quota and cost ceilings are enforced.'
  );
}
