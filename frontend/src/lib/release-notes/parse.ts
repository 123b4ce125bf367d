// Release notes are remote text: they are read into plain runs and blocks, and the renderer turns
// runs into text nodes only. No markup in a note ever becomes markup on the page.

export interface NoteRun {
  text: string;
  strong: boolean;
}

export type NoteBlock =
  | { kind: 'list'; items: NoteRun[][] }
  | { kind: 'heading'; runs: NoteRun[] }
  | { kind: 'paragraph'; runs: NoteRun[] };

// Text between pairs of "**" is strong; an unpaired "**" makes the rest strong.
export function parseEmphasis(text: string): NoteRun[] {
  return text
    .split('**')
    .map((piece, index) => ({ text: piece, strong: index % 2 === 1 }))
    .filter((run) => run.text !== '');
}

const BULLET = /^\s*[-*]\s+(.*)$/s;
const HEADING = /^\s*#{1,6}\s+(.*)$/s;

export function parseNotes(notes: string): NoteBlock[] {
  const blocks: NoteBlock[] = [];
  let bullets: string[] = [];
  const flush = () => {
    if (bullets.length > 0) blocks.push({ kind: 'list', items: bullets.map(parseEmphasis) });
    bullets = [];
  };
  for (const raw of notes.split('\n')) {
    const line = raw.replace(/\s+$/, '');
    const bullet = BULLET.exec(line);
    if (bullet) {
      bullets.push(bullet[1]);
      continue;
    }
    flush();
    if (line.trim() === '') continue;
    const heading = HEADING.exec(line);
    if (heading) blocks.push({ kind: 'heading', runs: parseEmphasis(heading[1]) });
    else blocks.push({ kind: 'paragraph', runs: parseEmphasis(line) });
  }
  flush();
  return blocks;
}
