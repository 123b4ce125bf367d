import type { ReactNode } from 'react';
import styles from './SettingsSection.module.css';

export interface SettingsSectionProps {
  title: ReactNode;
  icon: ReactNode;
  children?: ReactNode;
  'data-testid'?: string;
}

/** One block of a settings tab: a bordered card with a small icon and a level-2 heading. */
export function SettingsSection({
  title,
  icon,
  children,
  'data-testid': testId,
}: SettingsSectionProps) {
  return (
    <section className={styles.section} data-testid={testId}>
      <div className={styles.head}>
        <span className={styles.icon} aria-hidden="true">
          {icon}
        </span>
        <h2 className={styles.title}>{title}</h2>
      </div>
      <div className={styles.body}>{children}</div>
    </section>
  );
}
