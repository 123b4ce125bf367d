import * as Dialog from '@radix-ui/react-dialog';
import { Search } from 'lucide-react';
import { useId, useState, type KeyboardEvent } from 'react';
import { Kbd } from '../Kbd';
import { useReturnFocus } from '../returnFocus';
import {
  clampSelection,
  emptyText,
  FILTER_CHIPS,
  filterEntries,
  followSelection,
  hasFilterPrefix,
  moveSelection,
  parseQuery,
  type PaletteEntry,
} from './palette';
import styles from './CommandPalette.module.css';

export interface CommandPaletteProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  entries: readonly PaletteEntry[];
}

const LEGEND: [string, string][] = [
  ['>', 'Filter to commands only.'],
  ['@', 'Filter to symbols (recent sessions, populations, etc.).'],
  ['?', 'Show this help legend.'],
  ['(none)', 'Search across every entry.'],
];

// Mounted afresh on every opening: the query starts empty with the first entry selected.
function PaletteContent({ entries, onOpenChange }: Omit<CommandPaletteProps, 'open'>) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const listId = useId();
  const optionId = useId();
  const { filter } = parseQuery(query);
  const results = filterEntries(entries, query);
  const current = clampSelection(selected, results.length);

  const run = (entry: PaletteEntry) => {
    onOpenChange(false);
    // After the dialog has closed and outside the key event that chose the entry.
    window.setTimeout(entry.run, 0);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      setSelected(moveSelection(current, event.key === 'ArrowDown' ? 1 : -1, results.length));
    } else if (event.key === 'Enter' && results[current]) {
      event.preventDefault();
      run(results[current]);
    }
  };

  const focus = useReturnFocus((event) => {
    // The search field takes the focus, not the first focusable element.
    event.preventDefault();
    (event.currentTarget as HTMLElement).querySelector('input')?.focus();
  });
  const chip = FILTER_CHIPS[filter];
  return (
    <Dialog.Content
      className={styles.dialog}
      {...focus}
      onEscapeKeyDown={(event) => {
        // A filter prefix is cleared first; the palette stays open. Either way the key is handled.
        if (hasFilterPrefix(query)) {
          event.preventDefault();
          setQuery('');
        }
      }}
    >
      <Dialog.Title className="visually-hidden">Command palette</Dialog.Title>
      <Dialog.Description className="visually-hidden">
        Type a command to run, or use arrow keys to browse.
      </Dialog.Description>
      <div className={styles.head}>
        <Search size={16} aria-hidden="true" className={styles.searchIcon} />
        {chip && <span className={styles.chip}>{chip}</span>}
        <input
          className={styles.input}
          value={query}
          placeholder="Open a product or run a command…"
          aria-label="Search commands"
          role="combobox"
          aria-expanded={filter !== 'help'}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={results[current] ? `${optionId}-${current}` : undefined}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => {
            const next = event.target.value;
            setQuery(next);
            setSelected(followSelection(results, current, filterEntries(entries, next)));
          }}
          onKeyDown={onKeyDown}
        />
        <Kbd shortcut="ESC" />
      </div>
      {filter === 'help' ? (
        <div className={styles.legend} id={listId}>
          <h3 className={styles.legendHeading}>Prefix legend</h3>
          <dl className={styles.legendList}>
            {LEGEND.map(([prefix, text]) => (
              <div key={prefix} className={styles.legendRow}>
                <dt>
                  <code>{prefix}</code>
                </dt>
                <dd>{text}</dd>
              </div>
            ))}
          </dl>
          <hr className={styles.rule} />
          <div className={styles.legendRow}>
            <Kbd shortcut="mod+/" />
            <span>Show all keyboard shortcuts.</span>
          </div>
        </div>
      ) : results.length === 0 ? (
        <p className={styles.empty} id={listId}>
          {emptyText(query)}
        </p>
      ) : (
        <ul className={styles.list} id={listId} role="listbox" aria-label="Commands">
          {results.map((entry, index) => (
            <li
              key={entry.id}
              id={`${optionId}-${index}`}
              role="option"
              aria-selected={index === current}
              className={styles.row}
              onMouseMove={() => index !== current && setSelected(index)}
              onClick={() => run(entry)}
            >
              <span className={styles.label}>{entry.label}</span>
              <span className={styles.hint}>{entry.hint}</span>
              {entry.shortcut && <Kbd shortcut={entry.shortcut} />}
            </li>
          ))}
        </ul>
      )}
    </Dialog.Content>
  );
}

/** The command palette: a searchable list of entries; Enter or a click runs one. */
export function CommandPalette({ open, onOpenChange, entries }: CommandPaletteProps) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={styles.backdrop} />
        <PaletteContent entries={entries} onOpenChange={onOpenChange} />
      </Dialog.Portal>
    </Dialog.Root>
  );
}
