import type { EffectiveAiSettings } from '../bridge-client';
import {
  allowedValuesOf,
  findNimbraSetting,
  isManagedByOrganization,
  isWritable,
  lockReasonOf,
  settingBoolean,
  settingString,
} from './readers';

export interface AutonomyLevel {
  id: string;
  label: string;
  note: string;
}

export const AUTONOMY_LEVELS: readonly AutonomyLevel[] = [
  { id: 'advisory', label: 'Advisory', note: 'Answers and proposes plans without using tools' },
  {
    id: 'read-only',
    label: 'Read-only tools',
    note: 'May inspect and derive, never change local or external state',
  },
  {
    id: 'approved-writes',
    label: 'Approved changes',
    note: 'Writes still require your approval of the exact plan',
  },
];

export interface AutonomyView {
  // A stored level outside the known ones selects nothing rather than pretending a choice.
  current: string;
  known: boolean;
  enabledLevels: ReadonlySet<string>;
  override: boolean;
  overrideWritable: boolean;
  overrideLockReason: string | undefined;
  managedByOrganization: boolean;
}

// A level must be named by the bridge's allowed list: an entry without one allows none.
export function autonomyView(settings: EffectiveAiSettings | undefined): AutonomyView {
  const entry = findNimbraSetting(settings, 'agent.maxAutonomy');
  const overrideEntry = findNimbraSetting(settings, 'agent.capabilityOverride');
  const current = settingString(entry) ?? 'approved-writes';
  const allowed = allowedValuesOf(entry) ?? [];
  const enabledLevels = new Set(
    isWritable(entry)
      ? AUTONOMY_LEVELS.filter((level) => allowed.includes(level.id)).map((level) => level.id)
      : [],
  );
  return {
    current,
    known: AUTONOMY_LEVELS.some((level) => level.id === current),
    enabledLevels,
    override: settingBoolean(overrideEntry),
    overrideWritable: isWritable(overrideEntry),
    overrideLockReason: lockReasonOf(overrideEntry),
    managedByOrganization: isManagedByOrganization(entry),
  };
}
