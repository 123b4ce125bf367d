import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import type { HTMLAttributes, ReactNode } from 'react';
import { useReturnFocus } from './returnFocus';
import styles from './Modal.module.css';

export type ModalSize = 'sm' | 'md' | 'lg' | 'xl';

export interface ModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Visible heading; also the dialog's accessible name. */
  title?: ReactNode;
  /** The dialog's accessible name when it has no visible title. */
  label?: string;
  description?: ReactNode;
  /** "alertdialog" for a dialog that asks before something happens; default "dialog". */
  role?: 'dialog' | 'alertdialog';
  /** The id of an element in the body that describes the dialog, when it has no description. */
  describedBy?: string;
  /** Default "md". */
  size?: ModalSize;
  children?: ReactNode;
}

// Focus is trapped inside and given back to the opener on close. Escape, the backdrop and the
// close button close it; the Escape that closes it is marked handled (defaultPrevented), so
// handlers further out that act on a bare Escape leave it alone.
export function Modal({
  open,
  onOpenChange,
  title,
  label,
  description,
  role = 'dialog',
  describedBy,
  size = 'md',
  children,
}: ModalProps) {
  const focus = useReturnFocus();
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={styles.overlay} />
        <Dialog.Content
          className={`${styles.content} ${styles[size]}`}
          role={role}
          {...focus}
          {...(description ? {} : { 'aria-describedby': describedBy })}
        >
          <div className={styles.head}>
            <div className={styles.titles}>
              <Dialog.Title className={title ? styles.title : 'visually-hidden'}>
                {title ?? label}
              </Dialog.Title>
              {description && (
                <Dialog.Description className={styles.description}>
                  {description}
                </Dialog.Description>
              )}
            </div>
            <Dialog.Close className={styles.close} aria-label="Close" title="Close">
              <X size={16} aria-hidden="true" />
            </Dialog.Close>
          </div>
          <div className={styles.body}>{children}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The right-aligned row of a dialog's buttons. */
export function ModalFooter({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div className={[styles.footer, className].filter(Boolean).join(' ')} {...rest} />;
}
