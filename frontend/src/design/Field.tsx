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

interface FieldBaseProps {
  label: ReactNode;
  /** Muted words after the label, such as "(optional)"; part of the control's name. */
  hint?: ReactNode;
  /** Dense forms: a small bold label over a 32 px control. */
  compact?: boolean;
  /** The form's own layout for this field, such as a width. */
  className?: string;
  children: ReactNode;
}

export type FieldProps = FieldBaseProps &
  (
    | { action?: undefined; htmlFor?: undefined }
    | {
        /** A control set beside the label, such as a link button; it is no part of the name. */
        action: ReactNode;
        /** The id of the control the label names: with an action the label cannot wrap it. */
        htmlFor: string;
      }
  );

/** A labelled control: the label wraps it, or names it by id when an action sits beside it. */
export function Field({
  label,
  hint,
  compact = false,
  className,
  children,
  action,
  htmlFor,
}: FieldProps) {
  const text =
    hint === undefined ? (
      label
    ) : (
      <>
        {label} <span className={styles.hint}>{hint}</span>
      </>
    );
  const fieldClass = classes(styles.field, compact && styles.compact, className);
  if (action === undefined) {
    return (
      <label className={fieldClass}>
        <span className={styles.label}>{text}</span>
        {children}
      </label>
    );
  }
  return (
    <div className={fieldClass}>
      <span className={styles.labelRow}>
        <label className={styles.label} htmlFor={htmlFor}>
          {text}
        </label>
        {action}
      </span>
      {children}
    </div>
  );
}

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  /** Monospaced, for digests and paths. */
  mono?: boolean;
}

export function TextInput({ mono = false, className, ...rest }: TextInputProps) {
  return <input className={classes(styles.control, mono && styles.mono, className)} {...rest} />;
}

/**
 * A secret such as a key or token: masked, and kept from the browser's password filling, spell
 * checking and text correction.
 */
export function PasswordInput(props: Omit<TextInputProps, 'type'>) {
  return (
    <TextInput
      autoComplete="new-password"
      spellCheck={false}
      autoCapitalize="off"
      autoCorrect="off"
      {...props}
      type="password"
    />
  );
}

export function TextArea({ className, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea className={classes(styles.control, styles.multiline, className)} {...rest} />;
}

export function Select({ className, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return <select className={classes(styles.control, className)} {...rest} />;
}
