import { Check } from 'lucide-react';
import styles from './Stepper.module.css';

export interface StepperStep {
  id: string;
  label: string;
}

export interface StepperProps {
  steps: readonly StepperStep[];
  /** Index of the current step. */
  current: number;
  /** Called with the index of a done step the user goes back to. */
  onSelect?: (index: number) => void;
}

/** Numbered steps: done steps are ticked and clickable, later steps disabled. */
export function Stepper({ steps, current, onSelect }: StepperProps) {
  return (
    <ol className={styles.steps}>
      {steps.map((step, index) => {
        const state = index < current ? 'done' : index === current ? 'current' : 'later';
        return (
          <li key={step.id} className={styles.step} data-state={state}>
            <button
              type="button"
              className={styles.button}
              disabled={state !== 'done'}
              aria-current={state === 'current' ? 'step' : undefined}
              onClick={() => onSelect?.(index)}
            >
              <span className={styles.mark} aria-hidden="true">
                {state === 'done' ? <Check size={12} /> : index + 1}
              </span>
              <span>{step.label}</span>
              {state === 'done' && <span className="visually-hidden"> (done)</span>}
            </button>
          </li>
        );
      })}
    </ol>
  );
}
