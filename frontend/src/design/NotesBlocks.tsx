import styles from './NotesBlocks.module.css';

export interface NotesRun {
  text: string;
  strong: boolean;
}

export type NotesBlock =
  | { kind: 'list'; items: NotesRun[][] }
  | { kind: 'heading'; runs: NotesRun[] }
  | { kind: 'paragraph'; runs: NotesRun[] };

// Every run becomes a text node (inside <strong> when strong); nothing is parsed as markup.
function Runs({ runs }: { runs: NotesRun[] }) {
  return runs.map((run, i) => (run.strong ? <strong key={i}>{run.text}</strong> : run.text));
}

export function NotesBlocks({ blocks }: { blocks: NotesBlock[] }) {
  return (
    <div className={styles.notes}>
      {blocks.map((block, i) => {
        if (block.kind === 'list') {
          return (
            <ul key={i} className={styles.list}>
              {block.items.map((runs, j) => (
                <li key={j}>
                  <Runs runs={runs} />
                </li>
              ))}
            </ul>
          );
        }
        return (
          <p key={i} className={block.kind === 'heading' ? styles.heading : undefined}>
            <Runs runs={block.runs} />
          </p>
        );
      })}
    </div>
  );
}
