import { saveDownload } from '../commands';

// How an offered file ended: on disk at `path`, left unsaved by the user, or not written.
export type ArtifactSave =
  { kind: 'saved'; path: string } | { kind: 'cancelled' } | { kind: 'failed'; message: string };

const JSON_FILTERS = [{ name: 'JSON', extensions: ['json'] }];

// Offers a JSON value as a file of that name: the user picks where in the save dialog, and the
// answer comes only once the file is on disk, the dialog was cancelled, or the write failed.
export async function downloadJsonArtifact(
  fileName: string,
  value: unknown,
): Promise<ArtifactSave> {
  const saved = await saveDownload(fileName, JSON.stringify(value, null, 2), JSON_FILTERS);
  if (!saved.ok) return { kind: 'failed', message: saved.error.message };
  return typeof saved.value === 'string' && saved.value !== ''
    ? { kind: 'saved', path: saved.value }
    : { kind: 'cancelled' };
}
