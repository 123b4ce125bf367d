import { NotesBlocks } from '../../design';
import { parseNotes } from '../../lib/release-notes';

// Remote release notes, shown as text: headings, paragraphs, bullet lists and bold runs only.
export function ReleaseNotesText({ notes }: { notes: string }) {
  return <NotesBlocks blocks={parseNotes(notes)} />;
}
