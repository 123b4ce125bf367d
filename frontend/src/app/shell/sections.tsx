import { Activity, LayoutDashboard } from 'lucide-react';
import type { ActivitySection } from '../../design';

export const LAUNCHER_ACTIVITY_SECTIONS: readonly ActivitySection[] = [
  {
    id: 'launcher',
    label: 'Tessary',
    items: [
      { id: 'dashboard', label: 'Products', route: '/', icon: <LayoutDashboard size={20} /> },
      { id: 'activity', label: 'Activity', route: '/activity', icon: <Activity size={20} /> },
    ],
  },
];
