import { BrowserRouter, Route, Routes, useLocation } from 'react-router';
import { Shell } from '../design/shell/Shell';
import { normalisePathname } from '../lib/routing';
import { ActivityPage } from './activity/ActivityPage';
import { HomePage } from './home/HomePage';
import { NotFoundPage } from './not-found/NotFoundPage';
import { SettingsPage } from './settings/SettingsPage';
import { SignInPage } from './sign-in/SignInPage';
import { WhatsNewPage } from './whats-new/WhatsNewPage';

function AppRoutes() {
  const location = useLocation();
  // Match on the normalised path but keep the address bar as the user (or server) wrote it.
  const routed = { ...location, pathname: normalisePathname(location.pathname) };
  return (
    <Routes location={routed}>
      <Route path="/" element={<HomePage />} />
      <Route path="/sign-in" element={<SignInPage />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="/activity" element={<ActivityPage />} />
      <Route path="/whats-new" element={<WhatsNewPage />} />
      {/* /404 and /_not-found are the not-found page files; they land here too. */}
      <Route path="*" element={<NotFoundPage />} />
    </Routes>
  );
}

export function App() {
  return (
    <BrowserRouter>
      <Shell>
        <AppRoutes />
      </Shell>
    </BrowserRouter>
  );
}
