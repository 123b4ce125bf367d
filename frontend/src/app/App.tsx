import { Suspense, type ReactNode } from 'react';
import { BrowserRouter, useLocation } from 'react-router';
import { resolveRoute, type ScreenId } from './routes';
import { SCREENS } from './screens';
import { AppShellWrapper } from './shell/AppShellWrapper';

// What a route shows while its screen's code loads: the settings route holds its place with an
// empty placeholder, the others show nothing.
const LOADING: Partial<Record<ScreenId, ReactNode>> = {
  settings: <div data-testid="settings-page-loading" />,
};

function CurrentScreen() {
  const { pathname } = useLocation();
  const { screen } = resolveRoute(pathname);
  const Screen = SCREENS[screen];
  return (
    <Suspense fallback={LOADING[screen] ?? null}>
      <Screen />
    </Suspense>
  );
}

export function App() {
  return (
    <BrowserRouter>
      <AppShellWrapper>
        <CurrentScreen />
      </AppShellWrapper>
    </BrowserRouter>
  );
}
