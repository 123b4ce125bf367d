import { SettingsShell, ToolHeader, ToolScreen } from '../../design';
import { useSettingsTab, type SettingsTabId } from './tab-address';
import { SETTINGS_TABS } from './tabs';

export function SettingsPage() {
  const [active, select] = useSettingsTab();
  return (
    <ToolScreen>
      <SettingsShell
        data-testid="settings-page"
        tabs={SETTINGS_TABS}
        activeTab={active}
        onTabChange={(id) => select(id as SettingsTabId)}
        header={
          <ToolHeader
            title="Settings"
            subtitle="Account, Nimbra, updates, and preferences for Tessary."
          />
        }
      />
    </ToolScreen>
  );
}
