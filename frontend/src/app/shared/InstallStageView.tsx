import { CircleCheck, TriangleAlert } from 'lucide-react';
import { ProgressBar, Stepper } from '../../design';
import {
  FAILURE_TITLE,
  failureDetail,
  pct,
  stageCaption,
  STEP_INDEX,
  STEPS,
  type InstallStage,
} from '../../lib/install';
import styles from './dialogs.module.css';

// The steps, progress bar or caption of one stage, shared by the install and update dialogs.
export function StageProgress({ stage }: { stage: InstallStage | null }) {
  if (stage?.kind === 'failed') return null;
  const current = stage ? STEP_INDEX[stage.kind] : 0;
  return (
    <div className={styles.progress}>
      <Stepper steps={STEPS} current={current} />
      {stage?.kind === 'download' ? (
        <ProgressBar value={pct(stage.downloaded, stage.total)} label="Downloading…" showPercent />
      ) : stage && stage.kind !== 'done' ? (
        <p className={styles.caption} aria-live="polite">
          {stageCaption(stage.kind)}
        </p>
      ) : null}
    </div>
  );
}

export function FailureNote({ stage }: { stage: Extract<InstallStage, { kind: 'failed' }> }) {
  return (
    <div role="alert" className={styles.failure}>
      <TriangleAlert size={18} aria-hidden="true" className={styles.warn} />
      <div>
        <p className={styles.failureTitle}>{FAILURE_TITLE[stage.failure]}</p>
        <p className={styles.failureText}>{failureDetail(stage)}</p>
      </div>
    </div>
  );
}

export function SuccessLine({ children }: { children: string }) {
  return (
    <p className={styles.success}>
      <CircleCheck size={18} aria-hidden="true" className={styles.ok} />
      {children}
    </p>
  );
}
