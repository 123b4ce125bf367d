import type {
  InputHTMLAttributes,
  ReactNode,
  SelectHTMLAttributes,
  TextareaHTMLAttributes,
} from 'react';
import styles from './Field.module.css';

function classes(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

export interface FieldProps {
  label: ReactNode;
  /** Muted words after the label, such as "(optional)"; part of the control's name. */
  hint?: ReactNode;
  /** The form's own layout for this field, such as a width. */
  className?: string;
  children: ReactNode;
}

/** A labelled control: the label wraps it, so the label's text names it. */
export function Field({ label, hint, className, children }: FieldProps) {
  return (
    <label className={classes(styles.field, className)}>
      {hint === undefined ? (
        label
      ) : (
        <span>
          {label} <span className={styles.hint}>{hint}</span>
        </span>
      )}
      {children}
    </label>
  );
}

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  /** Monospaced, for digests and paths. */
  mono?: boolean;
}

export function TextInput({ mono = false, className, ...rest }: TextInputProps) {
  return <input className={classes(styles.control, mono && styles.mono, className)} {...rest} />;
}

export function TextArea({ className, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea className={classes(styles.control, styles.multiline, className)} {...rest} />;
}

export function Select({ className, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return <select className={classes(styles.control, className)} {...rest} />;
}
