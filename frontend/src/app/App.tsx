import { Suspense } from 'react';
import { BrowserRouter, useLocation } from 'react-router';
import { resolveRoute } from './routes';
import { SCREENS } from './screens';
import { AppShellWrapper } from './shell/AppShellWrapper';

function CurrentScreen() {
  const { pathname } = useLocation();
  const Screen = SCREENS[resolveRoute(pathname).screen];
  return (
    <Suspense fallback={null}>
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
