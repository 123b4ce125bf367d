import { ToolHeader, ToolScreen } from '../../design';

export function ActivityPage() {
  return (
    <ToolScreen>
      <ToolHeader title="Activity" />
    </ToolScreen>
  );
}
