import { Button, Modal, ModalFooter } from '../../design';
import { installedVersion, type ProductEntry } from '../../lib/products';
import { useUninstall } from '../../lib/uninstall';
import styles from './settings.module.css';

export interface UninstallDialogProps {
  product: ProductEntry | null;
  onClose: () => void;
  onUninstalled: () => void;
}

export function UninstallDialog({ product, onClose, onUninstalled }: UninstallDialogProps) {
  const { busy, error, uninstall, reset } = useUninstall();
  const close = () => {
    reset();
    onClose();
  };
  const confirm = async () => {
    if (!product) return;
    if (await uninstall(product.bundleId)) {
      onUninstalled();
      close();
    }
  };
  return (
    <Modal
      open={product !== null}
      // A running uninstall cannot be dismissed.
      onOpenChange={(open) => !open && !busy && close()}
      size="md"
      title={product ? `Uninstall ${product.name} ${installedVersion(product)}` : undefined}
      description={
        product
          ? `This removes ${product.name} from this machine. You can reinstall it any time from the launcher.`
          : undefined
      }
    >
      {product && (
        <div data-testid="uninstall-dialog" data-product={product.key} className={styles.tab}>
          {error !== null && (
            <p data-testid="uninstall-error" role="alert" className={styles.error}>
              {error}
            </p>
          )}
          <ModalFooter>
            <Button disabled={busy} onClick={close}>
              Cancel
            </Button>
            <Button
              variant="danger"
              data-testid="uninstall-confirm"
              loading={busy}
              onClick={() => void confirm()}
            >
              Uninstall
            </Button>
          </ModalFooter>
        </div>
      )}
    </Modal>
  );
}
