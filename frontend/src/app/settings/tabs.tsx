import { CircleUser, Network, Server, SlidersHorizontal, Sparkles } from 'lucide-react';
import type { SettingsTab } from '../../design';
import { AccountTab } from './AccountTab';
import { AiTab } from '../shared/ai/AiTab';
import { BridgesTab } from './bridges/BridgesTab';
import { EnterpriseTab } from './EnterpriseTab';
import { GeneralTab } from './GeneralTab';
import type { SettingsTabId } from './tab-address';

const ICON = 16;

export const SETTINGS_TABS: readonly (SettingsTab & { id: SettingsTabId })[] = [
  { id: 'account', label: 'Account', icon: <CircleUser size={ICON} />, content: AccountTab },
  {
    id: 'general',
    label: 'General',
    icon: <SlidersHorizontal size={ICON} />,
    content: GeneralTab,
  },
  { id: 'ai', label: 'AI', icon: <Sparkles size={ICON} />, content: AiTab },
  { id: 'bridges', label: 'Bridges', icon: <Server size={ICON} />, content: BridgesTab },
  { id: 'enterprise', label: 'Enterprise', icon: <Network size={ICON} />, content: EnterpriseTab },
];
