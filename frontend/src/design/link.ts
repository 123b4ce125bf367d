import type { ComponentType, ReactNode } from 'react';

// design/ knows no router: whatever draws a link is handed the component that navigates.
export interface LinkComponentProps {
  to: string;
  className?: string;
  'aria-label'?: string;
  children?: ReactNode;
}

export type LinkComponent = ComponentType<LinkComponentProps>;
