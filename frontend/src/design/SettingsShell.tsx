import { useRef, type ComponentType, type KeyboardEvent, type ReactNode } from 'react';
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

// Which tab a key moves to from tab `index` of `count`: the arrows step and wrap around, Home and
// End go to the ends; null for any other key.
function tabKeyTarget(key: string, index: number, count: number): number | null {
  switch (key) {
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'ArrowRight':
      return (index + 1) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

// A tabbed frame. Only the active tab is rendered, so leaving a tab discards its state and coming
// back starts it afresh. The strip is one stop in the tab order, on the active tab; the arrow keys,
// Home and End move the focus along it and activate the tab they reach.
export function SettingsShell({
  tabs,
  activeTab,
  onTabChange,
  header,
  className,
  'data-testid': testId,
}: SettingsShellProps) {
  const triggers = useRef<(HTMLButtonElement | null)[]>([]);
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
        {tabs.map((tab, index) => {
          const selected = tab.id === active.id;
          const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
            const target = tabKeyTarget(event.key, index, tabs.length);
            if (target === null || event.altKey || event.ctrlKey || event.metaKey) return;
            event.preventDefault();
            triggers.current[target]?.focus();
            if (tabs[target].id !== active.id) onTabChange(tabs[target].id);
          };
          return (
            <button
              key={tab.id}
              ref={(element) => {
                triggers.current[index] = element;
              }}
              type="button"
              role="tab"
              id={`settings-tab-trigger-${tab.id}`}
              aria-selected={selected}
              aria-controls={`settings-tab-panel-${tab.id}`}
              tabIndex={selected ? 0 : -1}
              className={selected ? `${styles.tab} ${styles.active}` : styles.tab}
              onClick={() => onTabChange(tab.id)}
              onKeyDown={onKeyDown}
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
