import type { ArtifactSave } from '../bridge-client';
import type { SettingsActionResult, SupportBundleResult } from './use-ai-settings';

export const SUPPORT_BUNDLE_FILE = 'tessary-nimbra-support.json';

// The export is done only once the bundle is on disk. A cancelled save dialog is no failure and
// leaves nothing to say (null); a failed write says why.
export async function exportSupportBundleToFile(
  exportBundle: () => Promise<SupportBundleResult>,
  save: (fileName: string, value: unknown) => Promise<ArtifactSave>,
): Promise<SettingsActionResult | null> {
  const { result, bundle } = await exportBundle();
  if (bundle === undefined) return result;
  const saved = await save(SUPPORT_BUNDLE_FILE, bundle);
  switch (saved.kind) {
    case 'saved':
      return { success: true, message: `${result.message} Saved to ${saved.path}` };
    case 'cancelled':
      return null;
    case 'failed':
      return {
        success: false,
        message: `The support bundle could not be saved: ${saved.message}`,
      };
  }
}
