import { ToolHeader, ToolScreen } from '../../design';

export function SettingsPage() {
  return (
    <ToolScreen>
      <ToolHeader title="Settings" />
    </ToolScreen>
  );
}
