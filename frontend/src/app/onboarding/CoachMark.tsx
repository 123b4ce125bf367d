import { useEffect, useState } from 'react';
import { Button } from '../../design';
import { useCoachPlacement, type JourneyView } from '../../lib/onboarding';
import styles from './onboarding.module.css';

export interface CoachMarkProps {
  view: JourneyView;
  anchor: HTMLElement | null;
}

export function CoachMark({ view, anchor }: CoachMarkProps) {
  const { step, index, count, leaving, next, skip } = view;
  const [card, setCard] = useState<HTMLDivElement | null>(null);
  const placement = useCoachPlacement(anchor, card, index);

  // The anchor is outlined while its card shows (see the stylesheet).
  useEffect(() => {
    if (!anchor) return;
    anchor.setAttribute('data-coach-target', '');
    return () => anchor.removeAttribute('data-coach-target');
  }, [anchor]);

  const last = index === count - 1;
  return (
    <div
      ref={setCard}
      role="dialog"
      aria-label={step.title}
      data-testid="coach-mark"
      className={leaving ? `${styles.coach} ${styles.leaving}` : styles.coach}
      style={{
        left: placement?.left,
        top: placement?.top,
        visibility: placement ? 'visible' : 'hidden',
      }}
    >
      <strong className={styles.coachTitle}>{step.title}</strong>
      <p className={styles.text}>{step.body}</p>
      <div className={styles.coachFoot}>
        <button type="button" className={styles.skip} onClick={skip} disabled={leaving}>
          Skip tour
        </button>
        <span className={styles.counter}>
          {index + 1}/{count}
        </span>
        <Button variant="primary" size="sm" onClick={next} disabled={leaving}>
          {last ? 'Done' : 'Next'}
        </Button>
      </div>
    </div>
  );
}
