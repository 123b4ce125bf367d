import type { ReactNode } from 'react';
import { TitleBar } from './TitleBar';
import styles from './Shell.module.css';

export function Shell({ children }: { children: ReactNode }) {
  return (
    <div className={styles.shell}>
      <TitleBar />
      <main id="main-content" className={styles.content}>
        {children}
      </main>
    </div>
  );
}
