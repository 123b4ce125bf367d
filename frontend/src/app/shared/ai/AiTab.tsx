import { useCallback } from 'react';
import { aiSettingsClient, downloadJsonArtifact } from '../../../lib/bridge-client';
import { exportSupportBundleToFile, useAISettings } from '../../../lib/ai-settings';
import { NimbraSettingsSurface } from './NimbraSettingsSurface';
import { OrganizationControls } from './OrganizationControls';
import styles from './ai.module.css';

// The AI settings belong to the bridge; leaving the tab discards them and every typed value.
export function AiTab() {
  const ai = useAISettings(aiSettingsClient);
  const { exportSupportBundle } = ai;

  const exportBundle = useCallback(
    () => exportSupportBundleToFile(exportSupportBundle, downloadJsonArtifact),
    [exportSupportBundle],
  );

  return (
    <div className={styles.tab} data-testid="settings-ai-tab">
      <NimbraSettingsSurface
        settings={ai.settings}
        loading={ai.loading}
        error={ai.error}
        onRefresh={ai.refresh}
        onConfigureProvider={ai.configureProvider}
        onRemoveCredential={ai.removeCredential}
        onTestConnection={ai.testConnection}
        onTestCapability={ai.testCapability}
        onRevealTarget={ai.revealTarget}
        onSetAutonomy={ai.setAutonomy}
        onSetCapabilityOverride={ai.setCapabilityOverride}
        onSetOperations={ai.setOperations}
        onStopAllRuns={ai.stopAllRuns}
        onExportSupportBundle={exportBundle}
        onReturnToNimbra={() => window.history.back()}
        hostName="Tessary"
        organizationControls={<OrganizationControls onPolicyChanged={ai.refresh} />}
      />
    </div>
  );
}
