import { ShieldCheck } from 'lucide-react';
import type { ReactNode } from 'react';
import { Field, Select } from '../../../design';
import type { SettingsActionResult } from '../../../lib/ai-settings';
import styles from './ai.module.css';

// A section's latest answer, in the success or the error colour.
export function AnswerLine({ answer }: { answer: SettingsActionResult | null }) {
  return (
    <p
      role="status"
      className={
        answer ? (answer.success ? styles.answerOk : styles.answerError) : styles.answerIdle
      }
    >
      {answer?.message}
    </p>
  );
}

export function ManagedByOrgChip({ sourcePath }: { sourcePath?: string }) {
  return (
    <span className={styles.chip} title={sourcePath}>
      <ShieldCheck size={12} aria-hidden="true" />
      Managed by your organization
    </span>
  );
}

export function SectionHeading({
  id,
  title,
  icon,
  chip,
}: {
  id: string;
  title: string;
  icon?: ReactNode;
  chip?: ReactNode;
}) {
  return (
    <div className={styles.sectionHead}>
      {icon}
      <h3 id={`${id}-heading`} className={styles.sectionTitle}>
        {title}
      </h3>
      {chip}
    </div>
  );
}

export interface ChoiceOption {
  value: string;
  label: string;
}

// A list box whose value may be empty: a stored value outside the options shows the placeholder.
export function ChoiceSelect({
  id,
  label,
  value,
  options,
  placeholder,
  disabled,
  onChange,
}: {
  id: string;
  label: string;
  value: string;
  options: readonly ChoiceOption[];
  placeholder: string;
  disabled?: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <Field compact label={label}>
      <Select
        id={id}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      >
        <option value="" disabled>
          {placeholder}
        </option>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </Select>
    </Field>
  );
}
