import { NotesBlocks } from '../../design/NotesBlocks';
import { parseNotes } from './parse';

// Remote release notes, shown as text: headings, paragraphs, bullet lists and bold runs only.
export function ReleaseNotesText({ notes }: { notes: string }) {
  return <NotesBlocks blocks={parseNotes(notes)} />;
}
