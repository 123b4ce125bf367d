import { ToolHeader, ToolScreen } from '../../design';

export function WhatsNewPage() {
  return (
    <ToolScreen>
      <ToolHeader title="What's new" />
    </ToolScreen>
  );
}
