import { useEffect, useState } from 'react';
import { Button } from '../../../design';
import type { EffectiveAiSettings, OperationsValues } from '../../../lib/bridge-client';
import {
  computeLine,
  isOperationsFieldWritable,
  managedInferenceReason,
  offeredChoices,
  OPERATIONS_FIELDS,
  operationsFromSettings,
  operationsManagedByOrganization,
  policySourcePath,
  selectValue,
  type OperationsField,
  type SettingsActionResult,
} from '../../../lib/ai-settings';
import { AnswerLine, ChoiceSelect, ManagedByOrgChip, SectionHeading } from './parts';
import styles from './ai.module.css';

export interface OperationsHandlers {
  onSetOperations: (values: OperationsValues) => Promise<SettingsActionResult>;
  onStopAllRuns: () => Promise<SettingsActionResult>;
  onExportSupportBundle: () => Promise<SettingsActionResult | null>;
}

type Action = 'save' | 'stop' | 'export';

export function OperationsSettingsSection({
  settings,
  onSetOperations,
  onStopAllRuns,
  onExportSupportBundle,
}: OperationsHandlers & { settings: EffectiveAiSettings }) {
  const stored = operationsFromSettings(settings);
  const storedKey = JSON.stringify(stored);
  const [edited, setEdited] = useState<OperationsValues>(stored);
  const [busy, setBusy] = useState<Action | null>(null);
  const [answer, setAnswer] = useState<SettingsActionResult | null>(null);

  useEffect(() => {
    setEdited(JSON.parse(storedKey) as OperationsValues);
  }, [storedKey]);

  const act = async (action: Action, call: () => Promise<SettingsActionResult | null>) => {
    setBusy(action);
    try {
      setAnswer(await call());
    } catch {
      setAnswer({ success: false, message: 'The operation could not be completed. Try again.' });
    } finally {
      setBusy(null);
    }
  };

  const select = (field: OperationsField) => {
    const offered = offeredChoices(field, edited[field.field], settings);
    return (
      <ChoiceSelect
        key={field.field}
        id={`nimbra-operations-${field.field}`}
        label={field.label}
        value={selectValue(edited[field.field], offered)}
        options={offered.map((n) => ({ value: String(n), label: field.format(n) }))}
        placeholder="Choose a value"
        disabled={!isOperationsFieldWritable(field, settings) || busy !== null}
        onChange={(value) => setEdited((current) => ({ ...current, [field.field]: Number(value) }))}
      />
    );
  };

  return (
    <section
      id="nimbra-operations"
      aria-labelledby="nimbra-operations-heading"
      className={styles.section}
    >
      <SectionHeading
        id="nimbra-operations"
        title="Operations & local history"
        chip={
          operationsManagedByOrganization(settings) ? (
            <ManagedByOrgChip sourcePath={policySourcePath(settings)} />
          ) : undefined
        }
      />
      <p className={styles.text}>
        Bound long-running work and decide how much product-scoped conversation history this device
        keeps.
      </p>
      <div className={styles.panel}>
        <h4 className={styles.blockTitle}>Run boundaries</h4>
        <div className={styles.grid}>
          {OPERATIONS_FIELDS.filter((f) => f.block === 'Run boundaries').map(select)}
        </div>
        <div className={styles.buttons}>
          <Button
            variant="primary"
            loading={busy === 'save'}
            disabled={busy !== null}
            onClick={() => void act('save', () => onSetOperations(edited))}
          >
            Save operations
          </Button>
          <Button
            variant="danger"
            loading={busy === 'stop'}
            disabled={busy !== null}
            onClick={() => void act('stop', onStopAllRuns)}
          >
            Stop all runs
          </Button>
        </div>
      </div>
      <div className={styles.panel}>
        <h4 className={styles.blockTitle}>Conversation history</h4>
        <div className={styles.grid}>
          {OPERATIONS_FIELDS.filter((f) => f.block === 'Conversation history').map(select)}
        </div>
        <p className={styles.text}>
          History is local to each product on this device. Clearing it does not stop active work or
          erase deterministic engine evidence.
        </p>
        <p className={styles.note}>
          This host has no product conversation store. Open a product’s settings to clear or export
          its history.
        </p>
      </div>
      <div className={styles.panel}>
        <h4 className={styles.blockTitle}>Compute & diagnostics</h4>
        <p className={styles.text}>{computeLine(settings)}</p>
        <p className={styles.note}>{managedInferenceReason(settings)}</p>
        <div className={styles.buttons}>
          <Button
            loading={busy === 'export'}
            disabled={busy !== null}
            onClick={() => void act('export', onExportSupportBundle)}
          >
            Export redacted support bundle
          </Button>
        </div>
      </div>
      <AnswerLine answer={answer} />
    </section>
  );
}
