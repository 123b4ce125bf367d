import type { ComponentType, ReactNode } from 'react';
import styles from './SettingsShell.module.css';

export interface SettingsTab {
  id: string;
  label: string;
  icon: ReactNode;
  content: ComponentType;
}

export interface SettingsShellProps {
  tabs: readonly SettingsTab[];
  activeTab: string;
  onTabChange: (id: string) => void;
  header: ReactNode;
  className?: string;
  'data-testid'?: string;
}

// A tabbed frame. Only the active tab is rendered, so leaving a tab discards its state and coming
// back starts it afresh.
export function SettingsShell({
  tabs,
  activeTab,
  onTabChange,
  header,
  className,
  'data-testid': testId,
}: SettingsShellProps) {
  const active = tabs.find((tab) => tab.id === activeTab) ?? tabs[0];
  const Content = active?.content;
  const frame = [styles.shell, className].filter(Boolean).join(' ');
  if (tabs.length <= 1) {
    return (
      <div className={frame} data-testid={testId}>
        {header}
        {Content && <Content />}
      </div>
    );
  }
  return (
    <div className={frame} data-testid={testId}>
      {header}
      <div role="tablist" aria-label="Settings sections" className={styles.strip}>
        {tabs.map((tab) => {
          const selected = tab.id === active.id;
          return (
            <button
              key={tab.id}
              type="button"
              role="tab"
              id={`settings-tab-trigger-${tab.id}`}
              aria-selected={selected}
              aria-controls={`settings-tab-panel-${tab.id}`}
              tabIndex={selected ? 0 : -1}
              className={selected ? `${styles.tab} ${styles.active}` : styles.tab}
              onClick={() => onTabChange(tab.id)}
            >
              <span className={styles.icon} aria-hidden="true">
                {tab.icon}
              </span>
              {tab.label}
            </button>
          );
        })}
      </div>
      <div
        role="tabpanel"
        id={`settings-tab-panel-${active.id}`}
        aria-labelledby={`settings-tab-trigger-${active.id}`}
        className={styles.panel}
      >
        <Content />
      </div>
    </div>
  );
}
