import type { ReactNode } from 'react';
import styles from './AppShell.module.css';

export interface AppShellProps {
  /** The shell's accent family, set as data-accent so colour variables follow it. */
  accent: string;
  titleBar: ReactNode;
  activityBar: ReactNode;
  statusBar: ReactNode;
  /** Above the page inside the main area (a service banner). */
  banner?: ReactNode;
  /** The page. */
  children?: ReactNode;
}

/** The frame: title bar; activity bar beside the main area; status bar. */
export function AppShell({
  accent,
  titleBar,
  activityBar,
  statusBar,
  banner,
  children,
}: AppShellProps) {
  return (
    <div className={styles.shell} data-accent={accent}>
      {titleBar}
      <div className={styles.body}>
        {activityBar}
        <div className={styles.mainArea}>
          {banner}
          <main id="main-content" className={styles.main}>
            {children}
          </main>
        </div>
      </div>
      {statusBar}
    </div>
  );
}
