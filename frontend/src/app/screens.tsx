import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { ScreenId } from './routes';

// Each screen is its own chunk: a page load fetches the shell and the screen it shows. The build
// preloads that chunk from the page file (vite.config.ts finds it by the screen's folder).
export const SCREENS: Record<ScreenId, LazyExoticComponent<ComponentType>> = {
  home: lazy(() => import('./home/HomePage').then((m) => ({ default: m.HomePage }))),
  'sign-in': lazy(() => import('./sign-in/SignInPage').then((m) => ({ default: m.SignInPage }))),
  settings: lazy(() =>
    import('./settings/SettingsPage').then((m) => ({ default: m.SettingsPage })),
  ),
  activity: lazy(() =>
    import('./activity/ActivityPage').then((m) => ({ default: m.ActivityPage })),
  ),
  'whats-new': lazy(() =>
    import('./whats-new/WhatsNewPage').then((m) => ({ default: m.WhatsNewPage })),
  ),
  'not-found': lazy(() =>
    import('./not-found/NotFoundPage').then((m) => ({ default: m.NotFoundPage })),
  ),
};
