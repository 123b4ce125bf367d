import { useEffect, useRef, useState } from 'react';
import { isAtTail, parseLogLine, type Severity } from '../../../lib/bridges';
import styles from './BridgeLogTail.module.css';

const GLYPHS: Record<Severity, string> = { error: '●', warning: '▲', info: '·', debug: '·' };

export interface BridgeLogTailProps {
  lines: string[];
  loading?: boolean;
  label?: string;
  // Why the last read failed; shown in place of the lines.
  error?: string | null;
}

// Log lines are remote text: every part is rendered as a text node.
export function BridgeLogTail({
  lines,
  loading = false,
  label = 'Bridge log',
  error = null,
}: BridgeLogTailProps) {
  const [pinned, setPinned] = useState(true);
  const body = useRef<HTMLDivElement>(null);
  const parsed = lines.map(parseLogLine);

  useEffect(() => {
    const element = body.current;
    if (pinned && element) element.scrollTop = element.scrollHeight;
  }, [pinned, lines]);

  return (
    <div className={styles.tail}>
      <div className={styles.head}>
        <span data-testid="log-count">
          {label} · {lines.length}
        </span>
        <button
          type="button"
          className={styles.pin}
          data-testid="pin-to-tail"
          aria-pressed={pinned}
          onClick={() => setPinned((value) => !value)}
        >
          {pinned ? 'Pinned to tail' : 'Pin to tail'}
        </button>
      </div>
      <div
        ref={body}
        className={styles.body}
        data-testid="log-scroll"
        tabIndex={0}
        onScroll={(event) => {
          const element = event.currentTarget;
          setPinned(isAtTail(element.scrollHeight, element.scrollTop, element.clientHeight));
        }}
      >
        {loading ? (
          <p className={styles.note}>Loading…</p>
        ) : error !== null ? (
          <p className={styles.error} role="alert" data-testid="log-error">
            {error}
          </p>
        ) : parsed.length === 0 ? (
          <p className={styles.note} data-testid="log-empty">
            No log output yet.
          </p>
        ) : (
          parsed.map((line, index) => (
            <div key={index} className={styles.line} data-severity={line.severity}>
              <span className={`${styles.glyph} ${styles[line.severity]}`} aria-hidden="true">
                {GLYPHS[line.severity]}
              </span>
              {line.timestamp !== null && <span className={styles.stamp}>{line.timestamp}</span>}
              <span className={styles.text}>{line.body}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
