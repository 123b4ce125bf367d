import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useReturnFocus } from '../returnFocus';
import styles from './ActivityBar.module.css';

export interface ActivityItem {
  id: string;
  label: string;
  route: string;
  icon: ReactNode;
}

export interface ActivitySection {
  id: string;
  label: string;
  items: readonly ActivityItem[];
}

export interface ActivityBarProps {
  sections: readonly ActivitySection[];
  /** The item marked pressed, if any. */
  activeItemId?: string;
  expanded: boolean;
  onSelect: (item: ActivityItem) => void;
}

const NARROW = '(max-width: 767.98px)';

function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(() => window.matchMedia(NARROW).matches);
  useEffect(() => {
    const query = window.matchMedia(NARROW);
    const update = () => setNarrow(query.matches);
    update();
    query.addEventListener('change', update);
    return () => query.removeEventListener('change', update);
  }, []);
  return narrow;
}

function Items({ sections, activeItemId, expanded, onSelect }: ActivityBarProps) {
  return sections.map((section) => (
    <div key={section.id} className={styles.section}>
      {expanded && <div className={styles.sectionLabel}>{section.label}</div>}
      {section.items.map((item) => {
        const active = item.id === activeItemId;
        return (
          <button
            key={item.id}
            type="button"
            className={styles.item}
            aria-pressed={active}
            aria-label={expanded ? undefined : item.label}
            onClick={() => onSelect(item)}
          >
            <span className={styles.icon} aria-hidden="true">
              {item.icon}
            </span>
            {expanded ? (
              <span>{item.label}</span>
            ) : (
              <span className={styles.tooltip} aria-hidden="true">
                {item.label}
              </span>
            )}
          </button>
        );
      })}
    </div>
  ));
}

// Below 768 px the bar steps aside. If it was expanded when the window became that narrow, it
// opens as an overlay instead: a modal layer with a backdrop that keeps the focus inside and
// closes by the backdrop or Escape.
export function ActivityBar(props: ActivityBarProps) {
  const narrow = useNarrowWindow();
  const [overlay, setOverlay] = useState(false);
  const wasNarrow = useRef(narrow);
  const focus = useReturnFocus();
  useEffect(() => {
    if (narrow && !wasNarrow.current && props.expanded) setOverlay(true);
    if (!narrow) setOverlay(false);
    wasNarrow.current = narrow;
  }, [narrow, props.expanded]);

  if (!narrow) {
    return (
      <nav
        aria-label="Activity bar"
        className={props.expanded ? `${styles.bar} ${styles.expanded}` : styles.bar}
      >
        <Items {...props} />
      </nav>
    );
  }
  return (
    <Dialog.Root open={overlay} onOpenChange={setOverlay}>
      <Dialog.Portal>
        <Dialog.Overlay className={styles.backdrop} />
        <Dialog.Content
          className={`${styles.bar} ${styles.expanded} ${styles.overlay}`}
          aria-describedby={undefined}
          {...focus}
        >
          <Dialog.Title className="visually-hidden">Activity bar</Dialog.Title>
          <nav aria-label="Activity bar">
            <Items
              {...props}
              expanded
              onSelect={(item) => {
                setOverlay(false);
                props.onSelect(item);
              }}
            />
          </nav>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
