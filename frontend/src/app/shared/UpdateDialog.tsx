import { TriangleAlert } from 'lucide-react';
import { useId } from 'react';
import { Button, Modal, ModalFooter } from '../../design';
import {
  FAILURE_TITLE,
  failureDetail,
  summarise,
  useUpdateSession,
  type UpdatePhase,
} from '../../lib/install';
import type { ProductEntry, ProductKey } from '../../lib/products';
import { ReleaseNotesText } from './ReleaseNotesText';
import { StageProgress, SuccessLine } from './InstallStageView';
import styles from './dialogs.module.css';

export interface UpdateDialogProps {
  queue: ProductEntry[] | null;
  versions: Partial<Record<ProductKey, string>>;
  runningKeys: ReadonlySet<ProductKey>;
  notes?: Partial<Record<string, string>>;
  onClose: () => void;
  onUpdated: () => void;
}

function WhatsNewIn({
  product,
  version,
  notes,
}: {
  product: ProductEntry;
  version?: string;
  notes?: string;
}) {
  if (!notes) return null;
  return (
    <section className={styles.notes} aria-label={`What's new in ${product.name}`}>
      <h3 className={styles.notesTitle}>
        {`What's new in ${product.name}${version ? ` ${version}` : ''}`}
      </h3>
      <ReleaseNotesText notes={notes} />
    </section>
  );
}

function titleOf(
  phase: UpdatePhase,
  queue: ProductEntry[] | null,
  versions: UpdateDialogProps['versions'],
) {
  if (phase.kind === 'done') return 'Update summary';
  if (!queue || queue.length === 0) return 'Update';
  if (queue.length > 1) return 'Update all';
  const [only] = queue;
  const version = versions[only.key];
  return `Update ${only.name}${version ? ` to ${version}` : ''}`;
}

export function UpdateDialog({
  queue,
  versions,
  runningKeys,
  notes = {},
  onClose,
  onUpdated,
}: UpdateDialogProps) {
  const { phase, start } = useUpdateSession(queue, runningKeys, onUpdated);
  const questionId = useId();
  const asking = phase.kind === 'confirm-restart';
  return (
    <Modal
      open={queue !== null}
      onOpenChange={(open) => !open && onClose()}
      title={titleOf(phase, queue, versions)}
      // Asking before running products are closed: an alert dialog described by its question.
      role={asking ? 'alertdialog' : 'dialog'}
      describedBy={asking ? questionId : undefined}
      size="lg"
    >
      {phase.kind === 'confirm-restart' && (
        <ConfirmRestart
          questionId={questionId}
          running={phase.running}
          othersQueued={(queue?.length ?? 0) > phase.running.length}
          versions={versions}
          notes={notes}
          onChoose={start}
        />
      )}
      {phase.kind === 'running' && (
        <div>
          <p className={styles.lead}>
            {`Updating ${phase.item.product.name}${
              phase.count > 1 ? ` (${phase.index + 1} of ${phase.count})` : ''
            }`}
          </p>
          {phase.stage.kind === 'failed' ? (
            <p role="alert" className={styles.failure}>
              {`${FAILURE_TITLE[phase.stage.failure]} — ${failureDetail(phase.stage)}`}
            </p>
          ) : (
            <StageProgress stage={phase.stage} />
          )}
          <WhatsNewIn
            product={phase.item.product}
            version={versions[phase.item.product.key]}
            notes={notes[phase.item.product.key]}
          />
        </div>
      )}
      {phase.kind === 'done' && <Summary phase={phase} onDone={onClose} />}
    </Modal>
  );
}

function ConfirmRestart({
  questionId,
  running,
  othersQueued,
  versions,
  notes,
  onChoose,
}: {
  questionId: string;
  running: ProductEntry[];
  othersQueued: boolean;
  versions: UpdateDialogProps['versions'];
  notes: Partial<Record<string, string>>;
  onChoose: (confirmed: boolean) => void;
}) {
  const names = running.map((p) => p.name).join(', ');
  return (
    <div>
      <p id={questionId} className={styles.lead}>
        {running.length === 1
          ? `${names} is open. It will close, update, and reopen.`
          : `${names} are open. They will close, update, and reopen.`}
      </p>
      <ul className={styles.list}>
        {running.map((p) => (
          <li key={p.key}>{versions[p.key] ? `${p.name} ${versions[p.key]}` : p.name}</li>
        ))}
      </ul>
      {running.map((p) => (
        <WhatsNewIn key={p.key} product={p} version={versions[p.key]} notes={notes[p.key]} />
      ))}
      <ModalFooter>
        <Button variant="ghost" onClick={() => onChoose(false)}>
          {othersQueued ? 'Update the others only' : 'Update later'}
        </Button>
        <Button variant="primary" autoFocus onClick={() => onChoose(true)}>
          Restart &amp; update
        </Button>
      </ModalFooter>
    </div>
  );
}

function Summary({
  phase,
  onDone,
}: {
  phase: Extract<UpdatePhase, { kind: 'done' }>;
  onDone: () => void;
}) {
  const { updated, failed } = summarise(phase.results);
  const nothing = updated.length === 0 && failed.length === 0 && phase.deferred.length === 0;
  return (
    <div className={styles.summary}>
      {updated.length > 0 && <SuccessLine>{`Updated ${updated.join(', ')}`}</SuccessLine>}
      {failed.map((result) => (
        <p key={result.key} className={styles.success}>
          <TriangleAlert size={18} aria-hidden="true" className={styles.warn} />
          {`${result.stage.kind === 'failed' ? FAILURE_TITLE[result.stage.failure] : ''} — ${result.key}`}
        </p>
      ))}
      {phase.deferred.length > 0 && (
        <p className={styles.lead}>
          {`Deferred ${phase.deferred.join(', ')} — will re-surface on the next check.`}
        </p>
      )}
      {nothing && <p className={styles.lead}>Nothing to update.</p>}
      <ModalFooter>
        <Button variant="primary" onClick={onDone}>
          Done
        </Button>
      </ModalFooter>
    </div>
  );
}
