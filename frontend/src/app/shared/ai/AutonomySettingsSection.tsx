import { Eye, MessageSquare, PencilLine } from 'lucide-react';
import { useState } from 'react';
import { Spinner, Toggle } from '../../../design';
import type { EffectiveAiSettings } from '../../../lib/bridge-client';
import {
  AUTONOMY_LEVELS,
  autonomyView,
  policySourcePath,
  type SettingsActionResult,
} from '../../../lib/ai-settings';
import { AnswerLine, ManagedByOrgChip, SectionHeading } from './parts';
import styles from './ai.module.css';

const LEVEL_ICONS = { advisory: MessageSquare, 'read-only': Eye, 'approved-writes': PencilLine };

export interface AutonomyHandlers {
  onSetAutonomy: (level: string) => Promise<SettingsActionResult>;
  onSetCapabilityOverride: (enabled: boolean) => Promise<SettingsActionResult>;
}

export function AutonomySettingsSection({
  settings,
  onSetAutonomy,
  onSetCapabilityOverride,
}: AutonomyHandlers & { settings: EffectiveAiSettings }) {
  const view = autonomyView(settings);
  const [running, setRunning] = useState<string | null>(null);
  const [answer, setAnswer] = useState<SettingsActionResult | null>(null);

  const change = async (mark: string, call: () => Promise<SettingsActionResult>) => {
    setRunning(mark);
    try {
      const result = await call();
      setAnswer({
        ...result,
        message:
          result.message ||
          (result.success
            ? 'Approval settings updated.'
            : 'Approval settings could not be updated.'),
      });
    } finally {
      setRunning(null);
    }
  };

  return (
    <section
      id="nimbra-autonomy"
      aria-labelledby="nimbra-autonomy-heading"
      className={styles.section}
    >
      <SectionHeading
        id="nimbra-autonomy"
        title="Approval & autonomy"
        chip={
          view.managedByOrganization ? (
            <ManagedByOrgChip sourcePath={policySourcePath(settings)} />
          ) : undefined
        }
      />
      <p className={styles.text}>
        This is a ceiling. A task, product boundary, or live policy can always make Nimbra stricter.
      </p>
      <div role="radiogroup" aria-label="Maximum Nimbra autonomy" className={styles.lanes}>
        {AUTONOMY_LEVELS.map((level) => {
          const Icon = LEVEL_ICONS[level.id as keyof typeof LEVEL_ICONS];
          return (
            <button
              type="button"
              role="radio"
              key={level.id}
              className={styles.lane}
              aria-checked={view.current === level.id}
              disabled={!view.enabledLevels.has(level.id) || running !== null}
              onClick={() => void change(level.id, () => onSetAutonomy(level.id))}
            >
              {running === level.id ? <Spinner size={14} /> : <Icon size={16} aria-hidden="true" />}
              <span className={styles.laneLabel}>{level.label}</span>
              <span className={styles.note}>{level.note}</span>
            </button>
          );
        })}
      </div>
      <div className={styles.panel}>
        <span className={styles.caption}>Capability override</span>
        <p className={styles.text}>
          Allow agent tools on a model below the recommended capability. Nimbra will show a
          degraded-state warning.
        </p>
        {view.overrideLockReason && (
          <p className={styles.warning} role="note">
            {view.overrideLockReason}
          </p>
        )}
        <Toggle
          label="Allow override"
          checked={view.override}
          disabled={!view.overrideWritable || running !== null}
          onChange={(enabled) => void change('override', () => onSetCapabilityOverride(enabled))}
        />
      </div>
      <AnswerLine answer={answer} />
    </section>
  );
}
