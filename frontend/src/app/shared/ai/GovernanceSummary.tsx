import { BadgeCheck, Fingerprint, Landmark, Lock, ScrollText } from 'lucide-react';
import type { EffectiveAiSettings } from '../../../lib/bridge-client';
import { governanceView } from '../../../lib/ai-settings';
import { SectionHeading } from './parts';
import styles from './ai.module.css';

const TILE_ICONS = {
  Authority: Landmark,
  'Policy state': ScrollText,
  Device: Fingerprint,
  'Local custody': Lock,
};

export function GovernanceSummary({
  settings,
  accountHost,
}: {
  settings: EffectiveAiSettings;
  accountHost: string;
}) {
  const view = governanceView(settings, accountHost);
  return (
    <section
      id="nimbra-governance"
      aria-labelledby="nimbra-governance-heading"
      className={styles.section}
    >
      <SectionHeading id="nimbra-governance" title="Governance & provenance" />
      <p className={styles.text}>
        See what is effective here and where its authority comes from. Secret values and private
        topology are never returned.
      </p>
      <div className={styles.tiles}>
        {view.tiles.map((tile) => {
          const Icon = TILE_ICONS[tile.label];
          return (
            <div key={tile.label} className={styles.tile}>
              <Icon size={16} aria-hidden="true" />
              <span className={styles.note}>{tile.label}</span>
              <span className={styles.laneLabel}>{tile.value}</span>
              <span className={styles.note}>{tile.detail}</span>
            </div>
          );
        })}
      </div>
      <p className={styles.note}>
        Effective state{' '}
        <span title={view.revision}>
          {view.revision.length > 12 ? `${view.revision.slice(0, 12)}…` : view.revision}
        </span>
        {view.managedAiAvailable && (
          <BadgeCheck size={14} role="img" aria-label="Managed AI available" />
        )}
      </p>
      {view.invalidError !== undefined && (
        <p role="alert" className={styles.alert}>
          Organization policy is invalid and Nimbra has failed closed. {view.invalidError}
        </p>
      )}
    </section>
  );
}
