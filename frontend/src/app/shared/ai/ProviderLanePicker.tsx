import { Building2, Check, Cloud, Cpu, KeyRound, Network, Server } from 'lucide-react';
import {
  CUSTODY_LANES,
  isLaneDisabled,
  laneOf,
  laneProviders,
  providerForLaneClick,
  type ProviderIcon,
} from '../../../lib/ai-settings';
import styles from './ai.module.css';

const ICONS: Record<ProviderIcon, typeof Cpu> = {
  processor: Cpu,
  server: Server,
  cloud: Cloud,
  network: Network,
  building: Building2,
  key: KeyRound,
};

export interface ProviderLanePickerProps {
  selected: string;
  allowed: readonly string[];
  locked: boolean;
  onSelect: (providerId: string) => void;
}

// Where inference runs first, then, in a lane of several, which provider inside it.
export function ProviderLanePicker({
  selected,
  allowed,
  locked,
  onSelect,
}: ProviderLanePickerProps) {
  const lane = laneOf(selected);
  const pills = laneProviders(lane);
  return (
    <>
      <div role="list" aria-label="AI custody lanes" className={styles.lanes}>
        {CUSTODY_LANES.map((candidate) => {
          const Icon = ICONS[candidate.icon];
          const pressed = candidate.id === lane.id;
          return (
            <div role="listitem" key={candidate.id}>
              <button
                type="button"
                className={styles.lane}
                aria-pressed={pressed}
                disabled={locked || isLaneDisabled(candidate, allowed)}
                onClick={() => onSelect(providerForLaneClick(candidate, selected))}
              >
                <Icon size={16} aria-hidden="true" />
                <span className={styles.laneLabel}>{candidate.label}</span>
                <span className={styles.note}>{candidate.note}</span>
                {pressed && <Check size={14} aria-hidden="true" className={styles.check} />}
              </button>
            </div>
          );
        })}
      </div>

      {pills.length > 1 && (
        <div role="group" aria-label={`${lane.label} provider options`} className={styles.pills}>
          <span className={styles.caption}>Provider</span>
          {pills.map((pill) => (
            <button
              type="button"
              key={pill.id}
              className={styles.pill}
              aria-pressed={pill.id === selected}
              disabled={locked || !allowed.includes(pill.id)}
              title={pill.note}
              onClick={() => onSelect(pill.id)}
            >
              {pill.label}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
