import { Button, Modal, ModalFooter } from '../../design';
import { useInstallSession } from '../../lib/install';
import type { ProductEntry } from '../../lib/products';
import { FailureNote, StageProgress, SuccessLine } from '../shared/InstallStageView';

export interface InstallDialogProps {
  product: ProductEntry | null;
  onClose: () => void;
  onInstalled: () => void;
}

// Shows one product's install run. Closing only closes: the run goes on and still reports its end.
export function InstallDialog({ product, onClose, onInstalled }: InstallDialogProps) {
  const { stage, retry } = useInstallSession(product, onInstalled);
  const name = product?.name ?? '';
  const done = stage?.kind === 'done';
  const failed = stage?.kind === 'failed' ? stage : null;
  return (
    <Modal
      open={product !== null}
      onOpenChange={(open) => !open && onClose()}
      title={done ? `${name} installed` : `Install ${name}`}
      size="lg"
    >
      {failed ? (
        <FailureNote stage={failed} />
      ) : (
        <StageProgress stage={stage ?? { kind: 'discover' }} />
      )}
      {done && <SuccessLine>{`${name} is installed and opening now.`}</SuccessLine>}
      <ModalFooter>
        {failed && failed.failure !== 'unavailable' && (
          <Button variant="primary" onClick={retry}>
            Retry
          </Button>
        )}
        <Button variant={done || failed ? 'primary' : 'secondary'} onClick={onClose}>
          {done ? 'Done' : failed ? 'Close' : 'Cancel'}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
